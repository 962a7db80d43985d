// Chatters in real Chromium: logon as guests, public lines, whispers, the user list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { startServer, launchBrowser, waitUntil, frameText, artifactPath } from './support.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Logs a guest on into room through the sample logon page; returns the page and the
// guest's name as the user list frame shows it.
async function guestEnters(room) {
  const page = await (await browser.newContext()).newPage();
  await page.goto(server.url('/logon.html'));
  const guest = page.locator('form[name=guest]');
  await guest.locator('select[name=RoomName]').selectOption(room);
  await Promise.all([
    page.waitForNavigation({ waitUntil: 'domcontentloaded' }),
    guest.locator('input[type=submit]').click(),
  ]);
  const online = await waitUntil(async () => {
    const text = await frameText(page, 'online');
    return /自己:(GUEST\d+)/.exec(text);
  }, 10000, 'the user list frame names the guest');
  await waitUntil(() => page.frame({ name: 'form' })?.$('input[name=messagetemp]'), 10000,
    'the input form is there');
  await waitUntil(async () => (await frameText(page, 'messages')).length > 0, 10000,
    'the message stream has begun');
  return { page, name: online[1] };
}

async function say(who, text, { to = null, privately = false } = {}) {
  const form = who.page.frame({ name: 'form' });
  if (to) await form.evaluate((n) => { document.mainform.towho.value = n; }, to);
  await form.setChecked('#towhoway', privately);
  await form.fill('input[name=messagetemp]', text);
  await form.click('#submit8');
}

test('a Chinese line reaches the other chatter within a second, decoded', async () => {
  const a = await guestEnters('大厅');
  const b = await guestEnters('大厅');
  const line = '你好，大家！今天天气不错';
  const started = Date.now();
  await say(a, line);
  await waitUntil(async () => (await frameText(b.page, 'messages')).includes(line), 1000,
    'the line shows in the other message frame');
  assert.ok(Date.now() - started <= 1500);
  assert.ok((await frameText(a.page, 'messages')).includes(line), 'the speaker sees his line');

  // Both appear in each other's user list after a refresh of the list frame.
  await b.page.frame({ name: 'online' }).evaluate(() => location.reload());
  await waitUntil(async () => {
    const list = await frameText(b.page, 'online');
    return list.includes(a.name) && list.includes(b.name);
  }, 5000, 'the user list shows both chatters');

  // A whisper reaches its two ends and nobody else.
  const c = await guestEnters('大厅');
  await new Promise((r) => setTimeout(r, 2100));  // the form refuses sends within 2 s
  const secret = '这是悄悄话';
  await say(a, secret, { to: b.name, privately: true });
  await waitUntil(async () => (await frameText(b.page, 'messages')).includes(secret), 3000,
    'the addressee sees the whisper');
  await waitUntil(async () => (await frameText(a.page, 'messages')).includes(secret), 3000,
    'the speaker sees his whisper');
  await new Promise((r) => setTimeout(r, 500));
  assert.ok(!(await frameText(c.page, 'messages')).includes(secret), 'a third chatter does not');

  for (const [who, file] of [[a, 'chat-speaker.png'], [b, 'chat-addressee.png']]) {
    await who.page.screenshot({ path: artifactPath(file) });
    assert.ok(statSync(artifactPath(file)).size > 5000, `${file} holds a rendered window`);
  }
});
