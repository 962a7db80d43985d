// A manager locks his room; a guest who enters waits for approval until the manager
// clicks the approve link in his own message frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { withServerAndBrowser, startServer, waitUntil, frameText, enterRoom } from './support.mjs';

// mgr manages 大厅 from the start (the manager list is read at start-up, so the server
// is restarted over the same run directory).
const env = withServerAndBrowser('', async (first) => {
  await first.stop();
  writeFileSync(join(first.dir, 'managerlist.txt'),
    execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GB2312'], { input: 'mgr:大厅\n' }));
  return startServer('', first.dir);
});

const enter = (page, form, fill) => enterRoom(env.server, page, form, fill);

async function type(page, text) {
  const form = page.frame({ name: 'form' });
  await form.fill('input[name=messagetemp]', text);
  await form.click('#submit8');
}

test('a locked room admits a guest once the manager approves', async () => {
  // The manager registers through the site's form, then logs on into his room.
  const mgr = await (await env.browser.newContext()).newPage();
  await mgr.goto(env.server.url('/register.html'));
  await mgr.fill('form[name=reg] input[name=username]', 'mgr');
  await mgr.fill('form[name=reg] input[name=passwd1]', 'secret-pw');
  await mgr.fill('form[name=reg] input[name=passwd2]', 'secret-pw');
  await Promise.all([mgr.waitForNavigation({ waitUntil: 'domcontentloaded' }),
    mgr.click('form[name=reg] input[type=submit]')]);
  await enter(mgr, 'member', async (f) => {
    await f.locator('input[name=username]').fill('mgr');
    await f.locator('input[name=password]').fill('secret-pw');
  });
  await type(mgr, '/lockroom');
  await waitUntil(async () => (await frameText(mgr, 'messages')).includes('锁定聊天室(大厅)成功'),
    5000, 'the lock is confirmed');

  const guest = await (await env.browser.newContext()).newPage();
  await enter(guest, 'guest', async () => {});
  await waitUntil(async () => (await frameText(guest, 'messages')).includes('请等待室主批准'), 5000,
    'the guest is told to wait');
  const link = await waitUntil(
    () => mgr.frame({ name: 'messages' }).$('a[href*="/authorize"]'), 5000,
    'the manager is asked to approve');

  // Before approval the guest's lines reach nobody.
  await type(guest, '我可以说话吗');
  await new Promise((r) => setTimeout(r, 700));
  assert.ok(!(await frameText(mgr, 'messages')).includes('我可以说话吗'));

  await link.click();
  await waitUntil(async () => (await frameText(mgr, 'messages')).includes('进入本聊天室'), 5000,
    'the room hears that the guest may enter');
  await new Promise((r) => setTimeout(r, 2100));  // the form refuses sends within 2 s
  await type(guest, '谢谢批准');
  await waitUntil(async () => (await frameText(mgr, 'messages')).includes('谢谢批准'), 3000,
    'the approved guest speaks to the room');
});
