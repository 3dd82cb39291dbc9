// The web administrator's mail reader in Chromium: a user logs in, opens the directory and her
// mailbox (25 messages sent with smtplib), opens a message in the "sub" frame, shows its
// headers, ticks two rows and deletes them, pages forward and sorts by subject; no image on
// the way is broken.
'use strict';

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { after, before, test } = require('node:test');
const { keepScreenshot, launchBrowser, startServer } = require('./harness');

const MENU = /\/\$\/menu\??$/;
const COUNT = 25;

let server;
let browser;

// Sends the messages through the server's SMTP service and waits until POP3 counts them all.
function seed(ports) {
  const script = `
import poplib, smtplib, sys, time
smtp, pop3, count = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
with smtplib.SMTP("127.0.0.1", smtp, timeout=60) as client:
    for n in range(count):
        client.sendmail("sender@remote.example", ["box@test.example.com"],
                        ("From: Sender %02d <sender@remote.example>\\r\\nTo: box@test.example.com\\r\\n"
                         "Subject: Note %02d\\r\\n\\r\\nBody of note %02d.\\r\\n" % (n, (n * 7) % count, n)).encode())
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    client = poplib.POP3("127.0.0.1", pop3, timeout=60)
    client.user("box"); client.pass_("Box-Pw0")
    got = client.stat()[0]
    client.quit()
    if got == count:
        sys.exit(0)
    time.sleep(0.1)
sys.exit(1)
`;
  const done = spawnSync('python3', ['-c', script, String(ports.smtp), String(ports.pop3),
    String(COUNT)], { encoding: 'utf8', timeout: 120000 });
  assert.equal(done.status, 0, done.stderr);
}

before(async () => {
  server = await startServer({
    services: ['http', 'smtp', 'pop3'],
    args: ['--mailbox', 'box=Box-Pw0', '--user', 'erin=Erin-Pw:0', '--owner', 'box=erin'],
  });
  seed(server.ports);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

// Every image of the frame has loaded with a picture.
async function assertImagesLoaded(frame) {
  const broken = await frame.$$eval('img', (all) =>
    all.filter((img) => !img.complete || img.naturalWidth === 0).map((img) => img.src));
  assert.deepEqual(broken, []);
}

async function rowValues(frame) {
  return frame.$$eval('input[type=checkbox]', (all) => all.map((box) => box.value));
}

test('reading, deleting, paging and sorting a mailbox', async () => {
  const page = await browser.context.newPage();
  await page.goto(`${server.base}/$/login`);
  await page.fill('input[name=user]', 'erin');
  await page.fill('input[name=password]', 'Erin-Pw');
  await Promise.all([page.waitForURL(MENU), page.click('input[value="Log in"]')]);
  assert.equal(await page.title(), 'Web Administrator Menu');
  await assertImagesLoaded(page.mainFrame());

  await Promise.all([page.waitForURL(/\/\$\/readmail/), page.click('text=Directory')]);
  assert.equal(await page.title(), 'Directory');
  assert.match(await page.content(), /Your Mail Slots/);
  await assertImagesLoaded(page.mainFrame());
  await keepScreenshot(page, 'webmail-directory');

  await Promise.all([page.waitForURL(/\/\$\/mailbox/), page.click('a[href*="/$/mailbox"]')]);
  assert.equal(await page.title(), 'Mailbox box');
  const list = page.frame({ name: 'list' });
  await list.waitForSelector('input[name=P0]');
  assert.equal((await rowValues(list)).length, 20);
  await assertImagesLoaded(list);

  // A message opens in the "sub" frame; its headers show and hide.
  const subject = (await list.$$eval('tr', (rows) => rows
    .filter((row) => row.querySelector('input[name=P0]'))
    .map((row) => row.querySelectorAll('td')[3].textContent.trim())))[0];
  await list.click('a[target=sub] >> nth=0');
  const sub = page.frame({ name: 'sub' });
  await sub.waitForURL(/viewmessage/);
  await sub.waitForSelector('img[src$="yeshead.gif"]');
  assert.equal(await sub.title(), subject);
  assert.doesNotMatch(await sub.content(), /Subject: Note/);
  await assertImagesLoaded(sub);
  await Promise.all([sub.waitForURL(/header=1/), sub.click('img[src$="yeshead.gif"]')]);
  await sub.waitForSelector('img[src$="nohead.gif"]');
  assert.match(await sub.content(), /Subject: Note/);
  await keepScreenshot(page, 'webmail-mailbox');

  // Two ticked rows go.
  const before = await rowValues(list);
  await list.check('input[name=P0]');
  await list.check('input[name=P1]');
  await Promise.all([list.waitForNavigation(), list.click('input[value=Delete]')]);
  const afterDelete = await rowValues(list);
  assert.equal(afterDelete.length, 20);
  assert.ok(!afterDelete.includes(before[0]) && !afterDelete.includes(before[1]));

  // The next page holds the last three; then sorting by subject shows its arrow.
  await Promise.all([list.waitForNavigation(), list.click('img[src$="pgn.gif"]')]);
  assert.equal((await rowValues(list)).length, COUNT - 2 - 20);
  await assertImagesLoaded(list);
  await Promise.all([list.waitForNavigation(), list.click('a:has-text("Subject")')]);
  await list.waitForSelector('img[src$="colup.gif"]');
  const subjects = await list.$$eval('tr', (rows) => rows
    .filter((row) => row.querySelector('input[type=checkbox]'))
    .map((row) => row.querySelectorAll('td')[3].textContent.trim()));
  assert.deepEqual(subjects, [...subjects].sort());
  await assertImagesLoaded(list);
  await keepScreenshot(page, 'webmail-sorted');
  await page.close();
});
