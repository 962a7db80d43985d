// The sample site's own pages and the room list read on a phone (390 px, a mobile
// viewport) and on a desktop (1280 px): the page takes the screen's width and nothing
// runs off its side. Screenshots of each are kept (artifactPath).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withServerAndBrowser, waitUntil, frameText, enterRoom, artifactPath } from './support.mjs';

const env = withServerAndBrowser();

const screens = [
  { name: 'phone', width: 390, height: 844, isMobile: true, hasTouch: true },
  { name: 'desktop', width: 1280, height: 800, isMobile: false, hasTouch: false },
];

// Opens page (its top document, or the frame named frame) and checks that it is laid
// out at the screen's width: a page without a viewport is laid out 980 px wide on a
// phone, and an element wider than the screen makes the page scroll sideways.
async function check(page, screen, what, frame = null) {
  const doc = frame ? page.frame({ name: frame }) : page.mainFrame();
  assert.ok(doc, `${what}: the frame is there`);
  const { inner, scroll } = await doc.evaluate(() => ({
    inner: window.innerWidth,
    scroll: document.documentElement.scrollWidth,
  }));
  assert.equal(inner, screen.width, `${what} on a ${screen.name}: laid out at the screen's width`);
  assert.ok(scroll <= screen.width, `${what} on a ${screen.name}: ${scroll} px wide, wider than the screen`);
  await page.screenshot({ path: artifactPath(`site-${what}-${screen.width}.png`), fullPage: true });
}

for (const screen of screens) {
  test(`the site's pages read on a ${screen.name}`, async () => {
    const context = await env.browser.newContext({
      viewport: { width: screen.width, height: screen.height },
      isMobile: screen.isMobile,
      hasTouch: screen.hasTouch,
    });
    const page = await context.newPage();
    for (const [what, path] of [
      ['logon', '/logon.html'],
      ['register', '/register.html'],
      ['change-password', '/changepassword.html'],
      ['forgotten-password', '/motify_First.html'],
      ['logon-failed', '/error.html'],
    ]) {
      await page.goto(env.server.url(path));
      await check(page, screen, what);
    }

    // The room list: a guest gets it as the page itself, a member inside a frameset.
    await page.goto(env.server.url('/logon.html'));
    await Promise.all([
      page.waitForNavigation({ waitUntil: 'domcontentloaded' }),
      page.locator('form[name=guest] input[type=submit]').click(),
    ]);
    await check(page, screen, 'room-list');
    const member = `m${screen.width}`;
    await page.goto(env.server.url('/register.html'));
    await page.fill('input[name=username]', member);
    await page.fill('input[name=passwd1]', 'pw12345');
    await page.fill('input[name=passwd2]', 'pw12345');
    await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value=注册]')]);
    assert.ok((await page.content()).includes('注册成功'), 'the member is registered');
    await page.goto(env.server.url('/logon.html'));
    await page.fill('form[name=member] input[name=username]', member);
    await page.fill('form[name=member] input[name=password]', 'pw12345');
    await Promise.all([
      page.waitForNavigation({ waitUntil: 'domcontentloaded' }),
      page.locator('form[name=member] input[type=submit]').click(),
    ]);
    await waitUntil(async () => (await frameText(page, 'roomlist')).includes('系统房间'), 10000,
      'the member\'s room list frame is there');
    await check(page, screen, 'member-room-list', 'roomlist');

    // Help, as the message frame of a chat window shows it.
    await enterRoom(env.server, page, 'guest', async () => {});
    const form = page.frame({ name: 'form' });
    await form.fill('input[name=messagetemp]', '/help');
    await form.click('#submit8');
    await waitUntil(async () => (await frameText(page, 'messages')).includes('示例聊天室帮助'), 5000,
      'the help text shows in the message frame');
    await page.screenshot({ path: artifactPath(`site-help-${screen.width}.png`) });
    await context.close();
  });
}
