// The local web server in Chromium: a form page posts to a script page that echoes its fields
// (with "&", "=", blanks and text beyond ASCII), and a folder listing shows its images whole.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { keepScreenshot, launchBrowser, startServer } = require('./harness');

const FORM_PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Form</title></head><body>
<form method="POST" action="echo.vqs">
<input name="a" id="a"><input name="b" id="b"><input type="submit" id="send" value="Send">
</form></body></html>`;

let server;
let browser;

before(async () => {
  server = await startServer({
    args: ['--http', 'WWWServer=1', '--http', 'ServerRoot={root}/www'],
    files: {
      'www/form.html': FORM_PAGE,
      'www/echo.vqs': 'a=[{a}]\r\nb=[{b}]\r\n',
      'www/list/notes.txt': 'notes',
      'www/list/pictures/x.txt': 'x',
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

test('a form posts its fields to a script page that echoes them', async () => {
  const page = await browser.context.newPage();
  // The reply's own bytes: the page names no character set, so what the browser shows of it
  // depends on the browser's default.
  let echoed;
  await page.route('**/echo.vqs', async (route) => {
    const response = await route.fetch();
    echoed = { request: route.request(), response, body: await response.body() };
    await route.fulfill({ response });
  });
  await page.goto(`${server.base}/form.html`);
  const a = 'fish & chips = 1';
  const b = 'café über 東京';
  await page.fill('#a', a);
  await page.fill('#b', b);
  await Promise.all([page.waitForURL('**/echo.vqs'), page.click('#send')]);
  assert.equal(echoed.request.method(), 'POST');
  assert.equal(echoed.response.status(), 200);
  assert.equal(Number(echoed.response.headers()['content-length']), echoed.body.length);
  assert.equal(echoed.body.toString('utf8'), `a=[${a}]\r\nb=[${b}]\r\n`);
  await page.close();
});

test('a listing shows its images', async () => {
  const page = await browser.context.newPage();
  const reply = await page.goto(`${server.base}/list/`);
  assert.equal(reply.status(), 200);
  await page.waitForLoadState('load');
  const images = await page.$$eval('img', (all) =>
    all.map((img) => ({ src: img.getAttribute('src'), ok: img.complete && img.naturalWidth > 0 })),
  );
  // ".", "..", the folder and the file.
  assert.equal(images.length, 4);
  for (const image of images) assert.ok(image.ok, `${image.src} is broken`);
  assert.deepEqual([...new Set(images.map((i) => i.src))].sort(), [
    '/sys/img/file.gif',
    '/sys/img/mg.gif',
  ]);
  await page.click('text=pictures/');
  assert.match(await page.title(), /Directory listing of "\/list\/pictures\/"/);
  await keepScreenshot(page, 'web-listing');
  await page.close();
});
