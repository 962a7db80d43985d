// A chat window that keeps in step with the server, in real Chromium, each setting on
// (the sample's, the heartbeat cut to 1 s) and off: the user list follows the room, a
// stalled stream says so and opens again with the same session, a restarted server
// shows the relogon page, and kicked and banned chatters see their pages in the whole
// window either way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startServer, launchBrowser, guestEnters, enterRoom, say, waitUntil, frameText, artifactPath,
} from './support.mjs';

const onIni = '[network]\nstream_heartbeat = 1\n';
const offIni = '[rooms]\nlive_user_list = 0\n[network]\nstream_heartbeat = 0\n';
const notice = '连接已断开,正在重新连接…';
const env = { on: null, off: null, browser: null, passwords: new Map() };

// The super manager's password, which a server prints at its first start only.
function passwordOf(server) {
  const found = /super manager admin: account created with password (\S+)/.exec(server.console());
  assert.ok(found, `the console names the password: ${server.console()}`);
  return found[1];
}

before(async () => {
  env.on = await startServer(onIni);
  env.off = await startServer(offIni);
  for (const server of [env.on, env.off]) {
    await waitUntil(() => /created with password/.test(server.console()), 5000, 'the manager is made');
    env.passwords.set(server.dir, passwordOf(server));
  }
  env.browser = await launchBrowser();
});
after(async () => {
  await env.browser?.close();
  await env.on?.stop();
  await env.off?.stop();
});

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const sessionOf = (who) => new URL(who.page.frame({ name: 'messages' }).url()).searchParams.get('session');

// Screenshots of who's window at a phone's and a desktop's width.
async function shoot(who, name) {
  for (const [width, height] of [[390, 844], [1280, 800]]) {
    await who.page.setViewportSize({ width, height });
    await pause(300);
    await who.page.screenshot({ path: artifactPath(`alive-${name}-${width}.png`) });
  }
}

// The site's super manager, logged on through the member form into 大厅.
async function admin(server) {
  const page = await (await env.browser.newContext()).newPage();
  await enterRoom(server, page, 'member', async (f) => {
    await f.locator('input[name=username]').fill('admin');
    await f.locator('input[name=password]').fill(env.passwords.get(server.dir));
  });
  return { context: page.context(), page, name: 'admin' };
}

test('the user list follows its room at once only with live_user_list', async () => {
  for (const on of [true, false]) {
    const server = on ? env.on : env.off;
    const a = await guestEnters(server, env.browser);
    const started = Date.now();
    const b = await guestEnters(server, env.browser);
    if (!on) {
      await pause(3000);
      assert.ok(!(await frameText(a.page, 'online')).includes(b.name),
        'without the setting the list waits for its own reload');
    } else {
      await waitUntil(async () => (await frameText(a.page, 'online')).includes(b.name), 2500,
        'the newcomer shows in the list without a reload by hand');
      console.log(`# listed ${Date.now() - started} ms after the newcomer's logon began`);
      await shoot(a, 'live-list');
      await b.page.evaluate((k) => fetch(`/logout?session=${k}`), sessionOf(b));
      await waitUntil(async () => !(await frameText(a.page, 'online')).includes(b.name), 2500,
        'the chatter who left is gone from the list');
    }
    await a.context.close();
    await b.context.close();
  }
});

test('a stalled stream says so and opens again with the same session only with a heartbeat', async () => {
  for (const on of [false, true]) {
    const server = on ? env.on : env.off;
    const a = await guestEnters(server, env.browser);
    const b = await guestEnters(server, env.browser);
    const session = sessionOf(a);
    // The server stops answering for a while (this test's own process, by its pid).
    process.kill(server.pid, 'SIGSTOP');
    try {
      if (on) {
        await waitUntil(async () => (await frameText(a.page, 'messages')).includes(notice), 4000,
          'the message frame says that the connection is lost');
        await shoot(a, 'reconnecting');
      } else {
        await pause(4000);
        assert.ok(!(await frameText(a.page, 'messages')).includes(notice));
      }
    } finally {
      process.kill(server.pid, 'SIGCONT');
    }
    if (on) {
      // Once the server answers, the frame is a new stream of the same session.
      await waitUntil(async () => !(await frameText(a.page, 'messages')).includes(notice), 8000,
        'the message frame is opened anew');
      assert.equal(sessionOf(a), session);
    }
    await pause(2100);  // the form refuses sends within 2 s
    const line = `after the stall ${on}`;
    await say(b, line);
    await waitUntil(async () => (await frameText(a.page, 'messages')).includes(line), 3000,
      'lines reach the window again');
    await a.context.close();
    await b.context.close();
  }

  // A restart forgets every session: the window that reconnects shows the relogon page.
  const a = await guestEnters(env.on, env.browser);
  const { dir, port } = env.on;
  await env.on.stop();
  await waitUntil(async () => (await frameText(a.page, 'messages')).includes(notice), 4000,
    'the lost connection shows');
  env.on = await startServer(onIni, dir, port);
  await waitUntil(() => a.page.url().endsWith('/relogon.html'), 10000,
    'the whole window shows the relogon page');
  await a.page.waitForLoadState('domcontentloaded');
  assert.ok((await a.page.content()).includes('请重新登录'));
  await shoot(a, 'restarted');
  await a.context.close();
});

test('kicked and banned chatters see their pages in the whole window, with or without the settings', async () => {
  for (const server of [env.off, env.on]) {
    const boss = await admin(server);
    for (const [command, page, text] of [['/kick', 'kicked.html', '您刚被管理员请出了聊天室'],
      ['/ban', 'banned.html', '您的IP地址已被管理员禁止登录']]) {
      const victim = await guestEnters(server, env.browser);
      await pause(2100);
      await say(boss, `${command} ${victim.name}`);
      await waitUntil(() => victim.page.url().endsWith(`/${page}`), 3000,
        `the whole window shows ${page}`);
      await victim.page.waitForLoadState('domcontentloaded');
      assert.ok((await victim.page.content()).includes(text));
      if (server === env.off) await shoot(victim, page.replace('.html', ''));
      await victim.context.close();
    }
    await boss.context.close();
  }
});
