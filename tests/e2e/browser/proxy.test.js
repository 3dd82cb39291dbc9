// The web proxy in Chromium: the browser's proxy is the server (loopback taken through it by the
// bypass list "<-loopback>"), the origin a small node server on 127.0.0.2. Without credentials
// the browser meets the 407; with a user holding "Use the Web Proxy" the page loads. Offline on
// the simulated line, the confirmation page's button repeats the request with the marker, the
// line dials once and the page arrives.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { chromium } = require('playwright-core');
const { keepScreenshot, startServer } = require('./harness');

const CHROMIUM = process.env.VORLIX_CHROMIUM || '/usr/bin/chromium';
const PAGE = '<!DOCTYPE html><html><head><title>Origin page</title></head>' +
  '<body><h1 id="greeting">Hello through the proxy</h1></body></html>';

let origin;
let originBase;
const seen = [];

before(async () => {
  origin = http.createServer((request, response) => {
    seen.push(request.url);
    response.writeHead(200, { 'Content-Type': 'text/html', 'Content-Length': PAGE.length });
    response.end(PAGE);
  });
  await new Promise((resolve) => origin.listen(0, '127.0.0.2', resolve));
  originBase = `http://127.0.0.2:${origin.address().port}`;
});

after(async () => {
  if (origin) await new Promise((resolve) => origin.close(resolve));
});

// A headless browser whose proxy is the server; closed by the caller.
async function proxiedBrowser(server, credentials) {
  const profile = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'vorlix-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    chromiumSandbox: false,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
    proxy: { server: server.base, bypass: '<-loopback>', ...credentials },
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

test('the 407 without credentials, the page with them', async () => {
  const server = await startServer({
    args: ['--user', 'carol=pw:0x800', '--set', 'NetworkOption=1'],
  });
  try {
    let browser = await proxiedBrowser(server, {});
    try {
      const page = await browser.context.newPage();
      const reply = await page.goto(`${originBase}/denied.html`).catch((e) => e);
      // Chromium either shows the proxy's page or gives up on the challenge it cannot answer.
      if (reply && typeof reply.status === 'function') {
        assert.equal(reply.status(), 407);
      } else {
        assert.match(String(reply), /ERR_/);
      }
      assert.ok(!seen.includes('/denied.html'));
    } finally {
      await browser.close();
    }
    browser = await proxiedBrowser(server, { username: 'carol', password: 'pw' });
    try {
      const page = await browser.context.newPage();
      const reply = await page.goto(`${originBase}/welcome.html`);
      assert.equal(reply.status(), 200);
      assert.equal(await page.textContent('#greeting'), 'Hello through the proxy');
      await keepScreenshot(page, 'proxy-page');
    } finally {
      await browser.close();
    }
  } finally {
    await server.stop();
  }
});

test('offline, the confirmation button dials once and the page arrives', async () => {
  process.env.VORLIX_DIALUP = 'simulated';
  const server = await startServer({
    args: ['--user', 'carol=pw:0x800', '--set', 'NetworkOption=0', '--set', 'RASEntry=Provider',
      '--dialup-entry', 'Provider=dan:dial-pw',
      '--set', 'LogToFile=1', '--set', 'LogFilename={root}/logs/dial.txt'],
    files: { 'run/simulated-line': 'entry Provider\ndelay 300\n', 'logs/.keep': '' },
  });
  delete process.env.VORLIX_DIALUP;
  const browser = await proxiedBrowser(server, { username: 'carol', password: 'pw' });
  try {
    const page = await browser.context.newPage();
    const reply = await page.goto(`${originBase}/dial.html`);
    assert.equal(reply.status(), 300);
    assert.ok(!seen.includes('/dial.html'));
    await Promise.all([
      page.waitForURL('**/dial.html?VLXFORCEDIALUP=TRUE', { timeout: 60000 }),
      page.click('input[type=submit]'),
    ]);
    assert.equal(await page.textContent('#greeting'), 'Hello through the proxy');
    assert.ok(seen.includes('/dial.html'));
    await keepScreenshot(page, 'proxy-dialled');
    const logs = path.join(server.root, 'logs');
    const text = fs.readdirSync(logs).map((name) =>
      fs.readFileSync(path.join(logs, name), 'latin1')).join('');
    assert.equal(text.split('Connecting to Provider').length - 1, 1, text);
  } finally {
    await browser.close();
    await server.stop();
  }
});
