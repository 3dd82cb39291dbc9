// The web administrator's user, web-site, search, cache and status pages in Chromium: the
// administrator sets the preferences through their form, searches a crawled fixture site (25
// pages served by Python's http.server on 127.0.0.2) and pages through the results, browses the
// web cache by host, and clicks the status page's command; no image on the way is broken.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { keepScreenshot, launchBrowser, startServer } = require('./harness');

const MENU = /\/\$\/menu\??$/;

let origin;
let originFolder;
let originBase;
let server;
let browser;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.2', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The fixture site: a root page linking 24 pages, every page holding the word "zebra".
function writeSite(folder) {
  const links = [];
  for (let n = 1; n <= 24; n++) {
    const name = `p${String(n).padStart(2, '0')}.html`;
    links.push(`<a href="${name}">${n}</a>`);
    fs.writeFileSync(path.join(folder, name),
      `<html><head><title>Page ${n}</title></head><body>zebra page number${n}</body></html>`);
  }
  fs.writeFileSync(path.join(folder, 'index.html'),
    `<html><head><title>Root</title></head><body>zebra ${links.join(' ')}</body></html>`);
}

async function waitForFile(file, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!fs.existsSync(file)) {
    if (Date.now() > deadline) throw new Error(`${file} did not appear`);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

// The server's link checksum of a text (upper-cased first), as its pages compute it.
function checksum(text) {
  let h = 0x2F6B1D3B;
  for (const c of Buffer.from(text.toUpperCase())) {
    h = ((h << 5) | (h >>> 27)) >>> 0;
    h = (h ^ c) >>> 0;
    h = Number((BigInt(h) * 0x9E3779B1n) & 0xFFFFFFFFn);
  }
  h = (h ^ (h >>> 16)) >>> 0;
  h = Number((BigInt(h) * 0x85EBCA6Bn) & 0xFFFFFFFFn);
  h = (h ^ (h >>> 13)) >>> 0;
  return (h & 0x7FFFFFFF).toString(16).toUpperCase().padStart(8, '0');
}

before(async () => {
  originFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'vorlix-site-'));
  writeSite(originFolder);
  const port = await freePort();
  originBase = `http://127.0.0.2:${port}`;
  origin = spawn('python3', ['-m', 'http.server', String(port), '--bind', '127.0.0.2',
    '--directory', originFolder], { stdio: 'ignore' });
  server = await startServer({
    services: ['http'],
    args: ['--set', 'NetworkOption=1', '--http', 'CacheInPool=1',
      '--crawler', `site,RootURL=${originBase}/,CrawlOptions=0x73,Description=Fixture Site`],
  });
  await waitForFile(path.join(server.root, 'data', 'database', 'crawlers', 'site.idx'), 120000);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
  if (origin) origin.kill();
  if (originFolder) fs.rmSync(originFolder, { recursive: true, force: true });
});

async function assertImagesLoaded(page) {
  const broken = await page.$$eval('img', (all) =>
    all.filter((img) => !img.complete || img.naturalWidth === 0).map((img) => img.src));
  assert.deepEqual(broken, []);
}

async function resultNumbers(page) {
  return page.$$eval('dt', (all) => all.map((dt) => dt.textContent.split('.')[0].trim()));
}

test('preferences, search, cache and status', async () => {
  const page = await browser.context.newPage();
  await page.goto(`${server.base}/$/login`);
  await page.fill('input[name=user]', 'admin');
  await page.fill('input[name=password]', 'admin-secret');
  await Promise.all([page.waitForURL(MENU), page.click('input[value="Log in"]')]);
  const key = /auth=([0-9A-F]{32})/.exec(await page.content())[1];

  // Preferences: side by side, five rows; the form leads to the directory.
  await Promise.all([page.waitForURL(/\/\$\/readmail/), page.click('text=Directory')]);
  await Promise.all([page.waitForURL(/userpreferences/),
    page.click('text=Configure your Preferences')]);
  assert.equal(await page.title(), 'User Preferences');
  const frame = 'input[name="X.sys.2Fusers.2Fadmin.2Fprefs.2Freadmailframe"]';
  const rows = 'input[name="X.sys.2Fusers.2Fadmin.2Fprefs.2Freadmailrows"]';
  await page.check(`${frame}[value=v]`);
  await page.fill(rows, '5');
  await keepScreenshot(page, 'webadmin-preferences');
  await Promise.all([page.waitForURL(/\/\$\/readmail/), page.click('input[value=Apply]')]);
  assert.equal(await page.title(), 'Directory');
  await Promise.all([page.waitForURL(/userpreferences/),
    page.click('text=Configure your Preferences')]);
  assert.ok(await page.isChecked(`${frame}[value=v]`));
  assert.equal(await page.inputValue(rows), '5');

  // The web sites, a search and its pages.
  await page.goto(`${server.base}/$/menu?auth=${key}`);
  await Promise.all([page.waitForURL(/\/\$\/crawlers/), page.click('b >> text=Web Sites')]);
  assert.equal(await page.title(), 'Web Sites');
  assert.match(await page.content(), /Fixture Site/);
  await Promise.all([page.waitForURL(/\/\$\/search/), page.click('text=Search')]);
  await page.fill('input[name=expr]', 'zebra');
  await Promise.all([page.waitForNavigation(), page.click('input[value=Search]')]);
  assert.match(await page.content(), /<b>25<\/b> matching documents were found\./i);
  assert.deepEqual(await resultNumbers(page), ['1', '2', '3', '4', '5', '6', '7', '8', '9', '10']);
  await assertImagesLoaded(page);
  await keepScreenshot(page, 'webadmin-search');
  await Promise.all([page.waitForNavigation(), page.click('img[src$="pgn.gif"]')]);
  assert.deepEqual(await resultNumbers(page),
    ['11', '12', '13', '14', '15', '16', '17', '18', '19', '20']);
  await Promise.all([page.waitForNavigation(), page.click('img[src$="pge.gif"]')]);
  assert.deepEqual(await resultNumbers(page), ['21', '22', '23', '24', '25']);
  await assertImagesLoaded(page);

  // The cache by host.
  await Promise.all([page.waitForURL(/\/\$\/crawlers/), page.click('text=Site List')]);
  await Promise.all([page.waitForURL(/\/\$\/cache/), page.click('text=Examine the Web Cache')]);
  await Promise.all([page.waitForURL(/host=127/), page.click('a:has-text("127.0.0.2")')]);
  const cached = await page.$$eval('a', (all) => all.map((a) => a.getAttribute('href'))
    .filter((href) => href.startsWith('http://127.0.0.2')));
  assert.equal(cached.length, 24);
  assert.ok(cached.includes(`${originBase}/p01.html`));
  await assertImagesLoaded(page);
  await keepScreenshot(page, 'webadmin-cache');

  // The status page and its command (a permanent connection stays online).
  await page.goto(`${server.base}/$/status?auth=${key}&cs=${checksum(`status${key}`)}&cx=01`);
  assert.equal(await page.title(), 'Dial-Up Status');
  assert.match(await page.content(), /<b>Online<\/b>/i);
  await keepScreenshot(page, 'webadmin-status');
  await Promise.all([page.waitForNavigation(), page.click('input[value="Go Offline"]')]);
  assert.equal(await page.title(), 'Dial-Up Status');
  assert.match(await page.content(), /Next Schedule/);
  await assertImagesLoaded(page);
  await page.close();
});
