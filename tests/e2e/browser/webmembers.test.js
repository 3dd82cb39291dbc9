// A list's members, reading news and one's own subscriptions in Chromium: the owner opens the
// subscriber frameset, clicks a member, edits it and applies (the table frame shows the
// change), removes two ticked members; the guest reads a newsgroup (articles posted with
// nntplib) and opens an article in the "sub" frame; the owner changes her own membership.
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { after, before, test } = require('node:test');
const { keepScreenshot, launchBrowser, startServer } = require('./harness');

const MENU = /\/\$\/menu\??$/;
const HOST = 'test.example.com';
const MEMBERS = 12;

let server;
let browser;

function clubIni() {
  const lines = ['[club]', 'Name=club', 'ObjectType=6', 'Visibility=2', 'MLName=The Club',
    'OptionWord=2', `Aliases=${MEMBERS + 1}`];
  for (let n = 0; n < MEMBERS; n += 1) {
    const address = `m${String(n).padStart(2, '0')}@example.com`;
    lines.push(`Aliases${n}=Member ${String(n).padStart(2, '0')}|${address}|${address}|||0|0|RS||`);
  }
  lines.push(`Aliases${MEMBERS}=Erin Box|box@${HOST}|box@${HOST}|||0|0|RS||`);
  return lines.join('\r\n') + '\r\n';
}

function postArticles(port) {
  const script = `
import io, sys, time, warnings
with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib
port = int(sys.argv[1])
for n in range(3):
    with nntplib.NNTP("127.0.0.1", port, timeout=60) as client:
        client.post(io.BytesIO(("From: Poster <poster@example.org>\\r\\nNewsgroups: local.test\\r\\n"
                                "Subject: Story %d\\r\\n\\r\\nThe text of story %d.\\r\\n" % (n, n)).encode()))
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    with nntplib.NNTP("127.0.0.1", port, timeout=60) as client:
        if client.group("local.test")[1] == 3:
            sys.exit(0)
    time.sleep(0.1)
sys.exit(1)
`;
  const done = spawnSync('python3', ['-c', script, String(port)], { encoding: 'utf8',
    timeout: 120000 });
  assert.equal(done.status, 0, done.stderr);
}

before(async () => {
  server = await startServer({
    services: ['http', 'nntp'],
    files: { 'club.ini': clubIni() },
    args: ['--mailslot-ini', '{root}/club.ini', '--mailbox', 'box=Box-Pw0',
      '--user', 'erin=Erin-Pw:0', '--owner', 'club=erin', '--owner', 'box=erin',
      '--newsgroup', 'local.test', '--user', 'anonymous=,ReadGroups=*,PostGroups=*'],
  });
  postArticles(server.ports.nntp);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

async function follow(page, route) {
  await Promise.all([page.waitForURL(new RegExp(`/\\$/${route}\\?`)),
    page.click(`a[href*="/$/${route}?"]:visible >> nth=0`)]);
}

async function memberNames(frame) {
  return frame.$$eval('tr', (rows) => rows
    .filter((row) => row.querySelector('input[type=checkbox]'))
    .map((row) => row.querySelectorAll('td')[1].textContent.trim()));
}

test('members, news and one\'s own subscription', async () => {
  const page = await browser.context.newPage();
  await page.goto(`${server.base}/$/login`);
  await page.fill('input[name=user]', 'erin');
  await page.fill('input[name=password]', 'Erin-Pw');
  await Promise.all([page.waitForURL(MENU), page.click('input[value="Log in"]')]);
  await follow(page, 'readmail');
  const directory = page.url();

  // The subscriber frameset: a member clicked, edited and applied; the table shows it.
  await Promise.all([page.waitForURL(/\/\$\/configlist\?/),
    page.click('a[href*="/$/configlist?slot=club&"]')]);
  await follow(page, 'framesubscribers');
  assert.equal(await page.title(), 'Mailing List Subscribers');
  const list = page.frame({ name: 'list' });
  await list.waitForSelector('input[type=checkbox]');
  assert.equal((await memberNames(list)).length, MEMBERS + 1);
  await list.click('a[target=sub] >> nth=1');
  const sub = page.frame({ name: 'sub' });
  await sub.waitForURL(/\/\$\/subscriber\?/);
  await sub.waitForSelector('input[value=Apply]');
  const nameField = 'input[type=text][name$=".2Fname"]';
  const before = await sub.inputValue(nameField);
  await sub.fill(nameField, 'Zed Renamed');
  await sub.check('input[type=checkbox][name$=".2Fsfdigest"]');
  await Promise.all([list.waitForNavigation(), sub.click('input[value=Apply]')]);
  await list.waitForSelector('input[type=checkbox]');
  const names = await memberNames(list);
  assert.ok(names.includes('Zed Renamed'), names.join(', '));
  assert.ok(!names.includes(before));
  await keepScreenshot(page, 'webmembers-subscribers');

  // Two ticked members go with "Delete Selection" (the first, "Erin Box", stays).
  await list.check('input[type=checkbox] >> nth=1');
  await list.check('input[type=checkbox] >> nth=2');
  await Promise.all([list.waitForNavigation(), list.click('input[value="Delete Selection"]')]);
  await list.waitForSelector('input[type=checkbox]');
  assert.equal((await memberNames(list)).length, MEMBERS - 1);

  // One's own membership: the box's subscription to the club.
  await page.goto(directory);
  await follow(page, 'subscriptions');
  assert.equal(await page.title(), 'List Subscriptions');
  assert.match(await page.content(), /The Club/);
  await follow(page, 'subscription');
  assert.equal(await page.title(), 'List Subscription');
  await page.check('input[type=checkbox][name$=".2Fsfpublic"]');
  await Promise.all([page.waitForURL(/\/\$\/subscriptions\?/),
    page.click('input[value="Apply Changes"]')]);
  await follow(page, 'subscription');
  assert.equal(await page.isChecked('input[type=checkbox][name$=".2Fsfpublic"]'), true);
  await keepScreenshot(page, 'webmembers-subscription');

  // Reading news: the group's frameset, an article in the "sub" frame.
  await page.goto(directory);
  await follow(page, 'menu');
  await follow(page, 'readnews');
  assert.equal(await page.title(), 'News Groups');
  await follow(page, 'framegroup');
  assert.equal(await page.title(), 'Newsgroup local.test');
  const articles = page.frame({ name: 'list' });
  await articles.waitForSelector('a[target=sub]');
  assert.equal((await articles.$$('a[target=sub]')).length, 3);
  await articles.click('a[target=sub] >> nth=0');
  const view = page.frame({ name: 'sub' });
  await view.waitForURL(/viewarticle/);
  await view.waitForSelector('img[src$="yeshead.gif"]');
  assert.match(await view.title(), /^Story \d$/);
  assert.match(await view.content(), /The text of story \d\./);
  await keepScreenshot(page, 'webmembers-news');
  await page.close();
});
