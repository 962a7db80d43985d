// What chatters expect, in real Chromium on the sample settings (keep_char_refs,
// history_lines and stream_grace on; the grace cut to 3 s here): characters that GB2312
// lacks arrive as themselves, a newcomer sees what was said before him (and not who came
// and went), a chatter whose
// browser is closed leaves the others' user list within the grace, and a window whose
// session has ended shows the relogon page in its top window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  withServerAndBrowser, guestEnters, say, waitUntil, frameText, artifactPath,
} from './support.mjs';

const graceSeconds = 3;
const env = withServerAndBrowser(`[network]\nstream_grace = ${graceSeconds}\n`);

const guest = () => guestEnters(env.server, env.browser);

// The user list frame, loaded anew.
async function userList(who) {
  const online = who.page.frame({ name: 'online' });
  await online.goto(online.url(), { waitUntil: 'domcontentloaded' });
  return frameText(who.page, 'online');
}

test('emoji and Korean arrive as typed, a newcomer sees the last lines, a closed browser leaves, an ended session shows its page', async () => {
  const a = await guest();
  const b = await guest();
  const line = '表情😀 한국어 안녕하세요 Straße señor';
  await say(a, line);
  await waitUntil(async () => (await frameText(b.page, 'messages')).includes(line), 3000,
    'the line shows in the other browser as it was typed');
  assert.ok((await frameText(a.page, 'messages')).includes(line), 'and in the speaker\'s own');
  const messages = await frameText(b.page, 'messages');
  assert.ok(!messages.includes('&#') && !messages.includes('-#'), 'no reference shows as text');

  // A newcomer's message frame begins with the room's last lines, marked as history.
  const c = await guest();
  const history = await waitUntil(() => c.page.frame({ name: 'messages' }).evaluate(
    () => document.querySelector('.history')?.innerText ?? ''), 5000, 'the history block is there');
  assert.ok(history.includes(line), `the newcomer sees the line: ${history}`);
  assert.ok(!history.includes(b.name), `but not who came in, who only entered: ${history}`);
  for (const who of [b, c])
    await who.page.screenshot({ path: artifactPath(`chatters-${who === b ? 'listener' : 'newcomer'}.png`) });

  // A's browser goes away: he leaves the others' list within the grace (and the second
  // of the server's look-out for closed streams).
  const listed = await userList(b);
  assert.ok(listed.includes(a.name), `a is listed while his browser is open: ${listed}`);
  const closed = Date.now();
  await a.context.close();
  const left = new RegExp(`${a.name}\\s离开了聊天室`);  // \s: the line has &nbsp; there
  await waitUntil(async () => left.test(await frameText(b.page, 'messages')),
    (graceSeconds + 4) * 1000, 'the others hear that he left');
  assert.ok(Date.now() - closed <= (graceSeconds + 4) * 1000);
  assert.ok(!(await userList(b)).includes(a.name), 'he is gone from the user list');
  const rest = await userList(c);
  assert.ok(rest.includes(b.name), `the others stay: ${rest} / ${await frameText(c.page, 'messages')}`);

  // A session that has ended says so: c's session goes (his window is left open), and
  // his whole window shows the relogon page, taken there by the end of his stream.
  const session = new URL(c.page.frame({ name: 'messages' }).url()).searchParams.get('session');
  await c.page.evaluate((k) => fetch(`/logout?session=${k}`), session);
  await waitUntil(() => c.page.url().endsWith('/relogon.html'), 3000,
    'the window shows the relogon page');
  await c.page.waitForLoadState('domcontentloaded');
  assert.ok((await c.page.content()).includes('请重新登录'), 'the relogon page is shown');
  await b.context.close();
  await c.context.close();
});
