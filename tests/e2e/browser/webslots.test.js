// The settings pages of a mailbox and a mailing list in Chromium: the owner opens them from
// the directory, ticks and unticks boxes, types and clears forwarding addresses, switches the
// list's reply choice from "list" to "author" and back, ticks "Subscribers must use their
// passwords", and changes the mailbox password (checked with poplib).
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { after, before, test } = require('node:test');
const { keepScreenshot, launchBrowser, startServer } = require('./harness');

const MENU = /\/\$\/menu\??$/;
const NEW_PASSWORD = 'Br0wser pw&1';

let server;
let browser;

// The "X." form of a field name, as the pages write it.
function xName(text) {
  if (/^[A-Za-z0-9.]*$/.test(text)) return text;
  return 'X.' + [...text].map((c) => (/[A-Za-z0-9]/.test(c) ? c
    : '.' + c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0'))).join('');
}

function field(slot, property) {
  return `[name="${xName(`sys/mailslots/${slot}/${property}`)}"]`;
}

function checkbox(slot, property) {
  return `input[type=checkbox]${field(slot, property)}`;
}

function pop3Accepts(password) {
  const script = `
import poplib, sys
client = poplib.POP3("127.0.0.1", int(sys.argv[1]), timeout=60)
try:
    client.user("box")
    client.pass_(sys.argv[2])
    sys.exit(0)
except poplib.error_proto:
    sys.exit(1)
`;
  return spawnSync('python3', ['-c', script, String(server.ports.pop3), password],
    { timeout: 60000 }).status === 0;
}

before(async () => {
  server = await startServer({
    services: ['http', 'pop3'],
    args: ['--mailbox', 'box=Box-Pw0', '--property', 'sys/addmailinglist=team',
      '--user', 'erin=Erin-Pw:0x13C0', '--owner', 'box=erin', '--owner', 'team=erin'],
  });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

// Follows the page's first link to the route (with its query).
async function follow(page, route) {
  await Promise.all([page.waitForURL(new RegExp(`/\\$/${route}\\?`)),
    page.click(`a[href*="/$/${route}?"]:visible >> nth=0`)]);
}

// Opens a slot's settings page from the directory through its configuration menu.
async function openSettings(page, directory, slot, menu, route, title) {
  await page.goto(directory);
  await Promise.all([page.waitForURL(new RegExp(`/\\$/${menu}\\?`)),
    page.click(`a[href*="/$/${menu}?slot=${slot}&"]`)]);
  await follow(page, route);
  assert.equal(await page.title(), title);
}

async function apply(page, menu) {
  await Promise.all([page.waitForURL(new RegExp(`/\\$/${menu}\\?`)),
    page.click('input[value=Apply]')]);
}

test('an owner changes her mailbox and list settings', async () => {
  const page = await browser.context.newPage();
  await page.goto(`${server.base}/$/login`);
  await page.fill('input[name=user]', 'erin');
  await page.fill('input[name=password]', 'Erin-Pw');
  await Promise.all([page.waitForURL(MENU), page.click('input[value="Log in"]')]);
  await follow(page, 'readmail');
  const directory = page.url();

  // Forwarding: tick, untick, type addresses; then clear them again.
  await openSettings(page, directory, 'box', 'configmailbox', 'mailboxforwarding',
    'Mailbox Forwarding');
  const forwardTo = `textarea${field('box', 'forwardto')}`;
  assert.equal(await page.isChecked(checkbox('box', 'storemail')), true);
  await page.check(checkbox('box', 'enableforwarding'));
  await page.uncheck(checkbox('box', 'storemail'));
  await page.fill(forwardTo, 'one@example.com\ntwo@example.com');
  await keepScreenshot(page, 'webslots-forwarding');
  await apply(page, 'configmailbox');
  assert.equal(await page.title(), 'Mailbox Configuration');
  await keepScreenshot(page, 'webslots-mailbox-menu');
  await follow(page, 'mailboxforwarding');
  assert.equal(await page.isChecked(checkbox('box', 'enableforwarding')), true);
  assert.equal(await page.isChecked(checkbox('box', 'storemail')), false);
  assert.deepEqual((await page.inputValue(forwardTo)).split(/\r?\n/),
    ['one@example.com', 'two@example.com']);
  await page.fill(forwardTo, '');
  await page.uncheck(checkbox('box', 'enableforwarding'));
  await apply(page, 'configmailbox');
  await follow(page, 'mailboxforwarding');
  assert.equal(await page.inputValue(forwardTo), '');
  assert.equal(await page.isChecked(checkbox('box', 'enableforwarding')), false);

  // The password, through its own form.
  await follow(page, 'configmailbox');
  await follow(page, 'mailboxpassword');
  assert.equal(await page.title(), 'Mailbox Password');
  await page.fill('input[name=P1]', NEW_PASSWORD);
  await page.fill('input[name=P2]', 'something else');
  await Promise.all([page.waitForNavigation(), page.click('input[value=Apply]')]);
  assert.match(await page.content(), /The two passwords do not match/);
  await page.fill('input[name=P1]', NEW_PASSWORD);
  await page.fill('input[name=P2]', NEW_PASSWORD);
  await Promise.all([page.waitForNavigation(), page.click('input[value=Apply]')]);
  assert.match(await page.content(), /Password successfully changed\./);
  await keepScreenshot(page, 'webslots-password');
  assert.ok(pop3Accepts(NEW_PASSWORD));
  assert.ok(!pop3Accepts('Box-Pw0'));
  await Promise.all([page.waitForURL(/\/\$\/configmailbox\?/),
    page.click('input[value=Continue]')]);

  // The list's reply choice: list, then author, then list again.
  await openSettings(page, directory, 'team', 'configlist', 'listsettings', 'team settings');
  const reply = (choice) => `input[type=radio][value=${choice}]`;
  await page.check(reply('mlreplytolist'));
  await apply(page, 'configlist');
  await follow(page, 'listsettings');
  assert.equal(await page.isChecked(reply('mlreplytolist')), true);
  await page.check(reply('mlreplytoauthor'));
  await apply(page, 'configlist');
  await follow(page, 'listsettings');
  assert.equal(await page.isChecked(reply('mlreplytoauthor')), true);
  assert.equal(await page.isChecked(reply('mlreplytolist')), false);
  await keepScreenshot(page, 'webslots-list-settings');
  await page.check(reply('mlreplytolist'));
  await apply(page, 'configlist');
  await follow(page, 'listsettings');
  assert.equal(await page.isChecked(reply('mlreplytolist')), true);
  assert.equal(await page.isChecked(reply('mlreplytoauthor')), false);

  // Access control: the secure box shows ticked afterwards.
  await follow(page, 'configlist');
  await follow(page, 'listaccess');
  await page.check(checkbox('team', 'mlsecure'));
  await apply(page, 'configlist');
  await follow(page, 'listaccess');
  assert.equal(await page.isChecked(checkbox('team', 'mlsecure')), true);
  await keepScreenshot(page, 'webslots-list-access');
  await page.close();
});
