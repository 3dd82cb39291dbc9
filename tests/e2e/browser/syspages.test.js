// The web administrator's system pages in Chromium: the schedule frameset (a schedule added,
// edited in the "sub" frame, and the list frame refreshed by "Apply"), the active connections
// page shown once (Chromium is not sent the pushed stream), and both mail-slot forms; no image
// on the way is broken.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { keepScreenshot, launchBrowser, startServer } = require('./harness');

const MENU = /\/\$\/menu\??$/;
const ADMIN_PASSWORD = 'Adm1n-Pw';

let server;
let browser;

before(async () => {
  server = await startServer({
    services: ['http', 'smtp'],
    args: ['--admin-password', ADMIN_PASSWORD, '--dialup-entry', 'Provider'],
  });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

async function assertImagesLoaded(frame) {
  const broken = await frame.$$eval('img', (all) =>
    all.filter((img) => !img.complete || img.naturalWidth === 0).map((img) => img.src));
  assert.deepEqual(broken, []);
}

async function logInAsAdministrator(page) {
  await page.goto(`${server.base}/$/login`);
  await page.fill('input[name=user]', 'admin');
  await page.fill('input[name=password]', ADMIN_PASSWORD);
  await Promise.all([page.waitForURL(MENU), page.click('input[value="Log in"]')]);
  await Promise.all([page.waitForURL(/\/\$\/server/), page.click('text=System Administration')]);
  assert.equal(await page.title(), 'System Settings');
}

test('the schedule frameset: add, edit, apply', async () => {
  const page = await browser.context.newPage();
  await logInAsAdministrator(page);
  await Promise.all([page.waitForURL(/\/\$\/configschedules/), page.click('a:has-text("Schedule")')]);
  assert.equal(await page.title(), 'Schedules');
  let list = page.frame({ name: 'list' });
  await list.waitForSelector('text=Dialup Schedules');
  const before = await list.$$eval('img[src$="sched.gif"]', (all) => all.length);

  // "Add Schedule" answers in the whole window: a new frameset whose list has one more row.
  await Promise.all([page.waitForNavigation(), list.click('input[value="Add Schedule"]')]);
  list = page.frame({ name: 'list' });
  await list.waitForSelector('text=Dialup Schedules');
  assert.equal(await list.$$eval('img[src$="sched.gif"]', (all) => all.length), before + 1);
  await assertImagesLoaded(list);

  // The new schedule opens in "sub"; "Apply" there refreshes the list frame.
  await list.click('a[target=sub] >> nth=-1');
  const sub = page.frame({ name: 'sub' });
  await sub.waitForSelector('text=Schedule Time');
  assert.match(await sub.content(), /<option value="Provider" selected/i);
  await sub.check('input[type=radio][value=everyxminutes]');
  // The field names are in the "X." form: "/" and "." as ".2F" and ".2E".
  await sub.fill('input[name$="eventtimeinminutes.2Eevery"]', '45');
  await keepScreenshot(page, 'syspages-schedule');
  await Promise.all([list.waitForNavigation(), sub.click('input[value=Apply]')]);
  await list.waitForSelector('text=every 45 minutes');
  await keepScreenshot(page, 'syspages-schedules');
  await page.close();
});

test('the active connections page, shown once', async () => {
  const page = await browser.context.newPage();
  await logInAsAdministrator(page);
  const [reply] = await Promise.all([
    page.waitForNavigation(),
    page.click('a:has-text("Active Connections")'),
  ]);
  assert.match(reply.headers()['content-type'], /^text\/html/);
  assert.equal(await page.title(), 'Active Connections');
  const content = await page.content();
  assert.match(content, /SMTP Server/);
  assert.match(content, /Mail Router \(In\)/);
  assert.match(content, /SMTP - Mail Server \(\d+\)/);
  await assertImagesLoaded(page.mainFrame());
  await keepScreenshot(page, 'syspages-connections');
  await page.close();
});

test('creating and deleting a mail slot', async () => {
  const page = await browser.context.newPage();
  await logInAsAdministrator(page);
  await Promise.all([
    page.waitForURL(/\/\$\/managemailslots/),
    page.click('a:has-text("Manage Mail Slots")'),
  ]);
  assert.equal(await page.title(), 'Manage Mail Slots');
  await page.fill('input[name=slotname]', 'my box!');
  await page.selectOption('select[name=objecttype]', '40');
  await page.selectOption('select[name=visibility]', '2');
  await Promise.all([page.waitForNavigation(), page.click('input[value="Create Mail Slot"]')]);
  assert.match(await page.content(), /Archive <a[^>]*>mybox<\/a> created\./i);
  await keepScreenshot(page, 'syspages-mailslot-created');

  await page.selectOption('select[name=slotname]', 'mybox');
  await Promise.all([page.waitForNavigation(), page.click('input[value=Delete]')]);
  assert.match(await page.content(), /Mail slot <b>mybox<\/b> deleted/i);
  assert.equal(await page.$('select[name=slotname] option[value=mybox]'), null);
  await keepScreenshot(page, 'syspages-mailslot-deleted');
  await page.close();
});
