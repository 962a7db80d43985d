// Two chatters in real Chromium on two nodes of a cluster: a test-owned nats-server and two
// servers on free loopback ports. Public lines, whispers both ways and the user lists cross
// the nodes; and one chatter's frames come from both nodes in turn (any node serves any
// page).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startServer, startNats, launchBrowser, guestEnters, enterRoom, say, waitUntil, frameText,
  artifactPath,
} from './support.mjs';

let nats;
const nodes = [];
let browser;

const nodeIni = (id) =>
  `[general]\nnodeid = ${id}\n[cluster]\nurl = ${nats.url}\nsecret = browser-test-secret\n`;

before(async () => {
  nats = await startNats();
  nodes.push(await startServer(nodeIni('node1')));
  nodes.push(await startServer(nodeIni('node2')));
  // Each node answers logons once it has joined and sees the other.
  for (const [node, peer] of [[nodes[0], 'node2'], [nodes[1], 'node1']]) {
    await waitUntil(() => {
      const c = node.console();
      return c.includes('Cluster zentak at') && (c.includes(`peer ${peer} joined`) || c.includes(`peers: ${peer}`));
    }, 5000, `a node sees ${peer}\n${node.console()}`);
  }
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const node of nodes) await node.stop();
  await nats?.stop();
});

// Whether node's /find page (no session needed) finds name online, on any node.
async function nodeFinds(node, name) {
  try {
    const res = await fetch(node.url(`/find?fun=${name}`));
    const page = Buffer.from(await res.arrayBuffer()).toString('latin1');
    return page.includes(`${name}:`);
  } catch {
    return false;
  }
}

const enter = (node) => guestEnters(node, browser);

// Reloads who's user list frame until it shows name.
async function untilListed(who, name) {
  await waitUntil(async () => {
    if ((await frameText(who.page, 'online')).includes(name)) return true;
    await who.page.frame({ name: 'online' })?.evaluate(() => location.reload()).catch(() => {});
    await new Promise((r) => setTimeout(r, 300));
    return false;
  }, 10000, `${who.name}'s user list shows ${name}`);
}

const shows = (who, text) => async () => (await frameText(who.page, 'messages')).includes(text);

test('chatters on two nodes see each other, chat and whisper, and a whisper stays private', async () => {
  const a = await enter(nodes[0]);
  // The second node knows the first chatter before its own guest is named, so the two
  // guest names differ.
  await waitUntil(() => nodeFinds(nodes[1], a.name), 5000, 'the second node finds the first chatter');
  const b = await enter(nodes[1]);
  assert.notEqual(a.name, b.name);
  await waitUntil(() => nodeFinds(nodes[1], b.name), 5000, 'the second node lists its own chatter');
  const c = await enter(nodes[1]);
  assert.ok(c.name !== a.name && c.name !== b.name);

  // Each sees the other in the user list (reloaded until the other node's user is there).
  for (const [who, other] of [[a, b], [b, a]]) await untilListed(who, other.name);

  const hello = '你好，另一台机器上的朋友';
  await say(a, hello);
  await waitUntil(shows(b, hello), 5000, 'a public line crosses to the second node');
  const back = '收到了，这边也好';
  await say(b, back);
  await waitUntil(shows(a, back), 5000, 'a public line crosses back to the first node');

  // Whispers both ways; the form refuses sends within 2 s of the last one.
  await new Promise((r) => setTimeout(r, 2100));
  const secret = '这是跨节点的悄悄话';
  await say(a, secret, { to: b.name, privately: true });
  await waitUntil(shows(b, secret), 5000, 'the addressee on the other node sees the whisper');
  await waitUntil(shows(a, secret), 5000, 'the speaker sees his whisper');
  const answer = '悄悄地回答你';
  await say(b, answer, { to: a.name, privately: true });
  await waitUntil(shows(a, answer), 5000, 'the whispered answer crosses back');

  // A third chatter on the addressee's node saw the public lines but neither whisper.
  await waitUntil(shows(c, back), 5000, 'the third chatter sees the public lines');
  const cText = await frameText(c.page, 'messages');
  assert.ok(cText.includes(hello), 'the third chatter saw the first public line');
  assert.ok(!cText.includes(secret) && !cText.includes(answer), 'the third chatter saw no whisper');

  await b.page.screenshot({ path: artifactPath('cluster-addressee.png') });
});

// The pages of one chatter, logged on at the first node, come from the two nodes in turn
// (a balancer without stickiness): the browser asks the first node's address and the test
// sends every other request, and the message stream always, to the second node's port.
test('one chatter served by alternating nodes chats with a chatter on one node', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  let alternate = false;
  let turn = 0;
  const served = [];
  await page.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const second = alternate && (url.pathname === '/messages' || turn++ % 2 === 1);
    if (alternate) served.push(`${second ? 'node2' : 'node1'} ${url.pathname}`);
    if (second) url.port = String(nodes[1].port);
    return route.continue(second ? { url: url.toString() } : undefined);
  });
  await enterRoom(nodes[0], page, 'guest', async () => {});
  const name = (await waitUntil(async () => /自己:(GUEST\d+)/.exec(await frameText(page, 'online')),
    10000, 'the user list frame names the guest'))[1];
  const key = /session=([0-9a-z]+)/.exec(await page.frame({ name: 'online' }).url())[1];
  // Once the second node knows him, his frameset is loaded again with the frames spread.
  await waitUntil(() => nodeFinds(nodes[1], name), 5000, 'the second node finds the chatter');
  alternate = true;
  await page.goto(nodes[0].url(`/frameset?session=${key}&RoomName=${encodeURIComponent('大厅')}`),
    { waitUntil: 'domcontentloaded' });
  await waitUntil(() => page.frame({ name: 'form' })?.$('input[name=messagetemp]'), 10000,
    'the input form is there');
  await waitUntil(async () => (await frameText(page, 'messages')).length > 0, 10000,
    'the message stream has begun through the second node');
  const a = { page, name };
  const b = await enter(nodes[1]);

  const hello = '从两台机器轮流服务的用户';
  await say(a, hello);
  await waitUntil(shows(b, hello), 5000, 'his line reaches the chatter on the second node');
  const back = '收到，轮流的朋友';
  await say(b, back);
  await waitUntil(shows(a, back), 5000, 'a line from the second node reaches his stream');
  await untilListed(a, b.name);

  assert.ok(served.includes('node2 /messages'), `the stream came through the second node: ${served}`);
  for (const node of ['node1', 'node2'])
    assert.ok(served.some((s) => s.startsWith(`${node} /`) && !s.endsWith('/messages')),
      `${node} served some of his other frames: ${served}`);
  await page.screenshot({ path: artifactPath('cluster-alternating.png') });
  await context.close();
});
