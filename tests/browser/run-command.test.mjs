// The README's run command serves the sample site on the port it is given, Chromium
// shows its logon page in Chinese, and a second run keeps the edits of the staged
// settings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connect } from 'node:net';
import { freePort, launchBrowser, waitUntil } from './support.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const build = resolve(root, process.env.ZENTAK_BUILD_DIR || 'build');
const ini = join(build, 'run/zentakchatn2.ini');

function listening(port) {
  return new Promise((res) => {
    const c = connect(port, '127.0.0.1');
    c.on('connect', () => { c.destroy(); res(true); });
    c.on('error', () => res(false));
  });
}

// Runs scripts/run.sh with args (and env) until it serves on port, then calls use and
// stops it with Ctrl+C. Returns what it printed.
async function withRun(args, env, port, use) {
  const run = spawn('bash', [join(root, 'scripts/run.sh'), ...args], {
    cwd: root, stdio: ['ignore', 'pipe', 'pipe'], detached: true, env: { ...process.env, ...env },
  });
  let console = '';
  run.stdout.on('data', (d) => { console += d; });
  run.stderr.on('data', (d) => { console += d; });
  const exited = new Promise((r) => run.on('exit', r));
  try {
    // The first build may take minutes; a server on another port ends the wait at once.
    const elsewhere = () => /Listening on [0-9.]+:(\d+) /.exec(console)?.[1] ?? String(port);
    await waitUntil(async () => (await listening(port)) || run.exitCode !== null
      || elsewhere() !== String(port), 600000, 'the server listens');
    assert.equal(elsewhere(), String(port), console);
    assert.ok(await listening(port), console);
    await use();
  } finally {
    if (run.exitCode === null) {
      process.kill(-run.pid, 'SIGINT');
      const t = setTimeout(() => { process.kill(-run.pid, 'SIGKILL'); }, 10000);
      await exited;
      clearTimeout(t);
    }
  }
  return console;
}

test('the run command serves on its port and keeps the edits of its settings', async () => {
  const browser = await launchBrowser();
  try {
    const first = await freePort();
    const console1 = await withRun(['--fresh', String(first)], { PORT: '' }, first, async () => {
      const page = await (await browser.newContext()).newPage();
      await page.goto(`http://127.0.0.1:${first}/`);
      const text = await page.evaluate(() => document.body.innerText);
      assert.ok(text.includes('示例聊天室'), text);
      assert.ok(text.includes('游客登录'), text);
      assert.equal(await page.evaluate(() => document.characterSet), 'GBK');
      const shot = join(mkdtempSync(join(tmpdir(), 'zentak-shot-')), 'logon.png');
      await page.screenshot({ path: shot });
      assert.ok(statSync(shot).size > 5000, 'the screenshot holds a rendered page');
    });
    assert.ok(console1.includes('Debugging Zentak Chat Service 2.0.'), console1);
    assert.ok(console1.includes(`on http://127.0.0.1:${first}/`), console1);
    assert.ok(console1.includes('Loop of while'), console1);

    // An operator's edit: the admin port on. The next run, on another port given as PORT=,
    // keeps it and changes nothing else.
    const admin = await freePort();
    const edited = readFileSync(ini, 'latin1').replace(/^admin_port = .*$/m, `admin_port = ${admin}`);
    writeFileSync(ini, edited, 'latin1');
    const second = await freePort();
    const console2 = await withRun([], { PORT: String(second) }, second, async () => {
      const health = await fetch(`http://127.0.0.1:${admin}/healthz`);
      assert.equal(health.status, 200);
    });
    assert.ok(console2.includes('keeping the staged'), console2);
    assert.equal(readFileSync(ini, 'latin1'),
      edited.replace(/^http_port = .*$/m, `http_port = ${second}`));

    // --fresh stages the sample again.
    const third = await freePort();
    await withRun(['--fresh'], { PORT: String(third) }, third, async () => {});
    assert.match(readFileSync(ini, 'latin1'), /^admin_port = ""$/m);
  } finally {
    await browser.close();
  }
});
