// Chatters in real Chromium: logon as guests, public lines, whispers, the user list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import {
  withServerAndBrowser, guestEnters, say, waitUntil, frameText, artifactPath,
} from './support.mjs';

const env = withServerAndBrowser();

const enter = () => guestEnters(env.server, env.browser);

test('a Chinese line reaches the other chatter within a second, decoded', async () => {
  const a = await enter();
  const b = await enter();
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
  const c = await enter();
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
