// The web administrator's login in Chromium: the login page, logging in through its form and
// as a guest (the next page's links carry the session key), and the "Login off" page once a
// session of a one-minute SecurityTimeout has not been used for that long.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { keepScreenshot, launchBrowser, startServer } = require('./harness');

const KEY = /auth=([0-9A-F]{32})\b/;
// The menu's address, as a form posts to it or a guest's empty form gets it.
const MENU = /\/\$\/menu\??$/;

let server;
let browser;

before(async () => {
  server = await startServer({
    args: ['--user', 'carol=Carol & Pw+1:0', '--http', 'SecurityTimeout=1'],
  });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

// The session key of the links on the page.
async function pageKey(page) {
  const links = await page.$$eval('a', (all) => all.map((a) => a.getAttribute('href') || ''));
  const keys = links.map((href) => (href.match(KEY) || [])[1]).filter(Boolean);
  assert.ok(keys.length > 0, `no link carries a key: ${links.join(' ')}`);
  return keys[0];
}

async function logIn(page, user, password) {
  await page.goto(`${server.base}/$/login`);
  await page.fill('input[name=user]', user);
  await page.fill('input[name=password]', password);
  await Promise.all([page.waitForURL(MENU), page.click('input[value="Log in"]')]);
}

test('the login page, a login through its form, and a guest', async () => {
  const page = await browser.context.newPage();
  const reply = await page.goto(`${server.base}/$/login`);
  assert.equal(reply.status(), 200);
  assert.equal(reply.headers()['referrer-policy'], 'no-referrer');
  assert.equal(await page.title(), 'Login');
  assert.match(await page.content(), /<b>1<\/b> minutes\./i);
  await keepScreenshot(page, 'webadmin-login');

  await logIn(page, 'carol', 'Wrong');
  assert.match(await page.content(), /not found to be valid/);
  assert.equal(await page.inputValue('input[name=user]'), 'carol');

  await logIn(page, 'carol', 'Carol & Pw+1');
  const carol = await pageKey(page);
  assert.doesNotMatch(await page.content(), /Log In/);

  await page.goto(`${server.base}/$/login`);
  await Promise.all([
    page.waitForURL(MENU),
    page.click('input[value="Log in as Guest"]'),
  ]);
  const guest = await pageKey(page);
  assert.notEqual(guest, carol);
  await page.close();
});

test('a session unused for its time-out is logged off', async () => {
  const page = await browser.context.newPage();
  await logIn(page, 'carol', 'Carol & Pw+1');
  const key = await pageKey(page);
  await new Promise((resolve) => setTimeout(resolve, 62000));
  await page.goto(`${server.base}/$/menu?auth=${key}`);
  assert.equal(await page.title(), 'Authentication Expired');
  assert.match(await page.content(), /Login off/);
  assert.match(await page.content(), /automatically logged off/);
  await keepScreenshot(page, 'webadmin-expired');
  await page.close();
});
