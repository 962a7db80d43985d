// The README's run command serves the sample site on port 8080, and Chromium shows its
// logon page in Chinese.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connect } from 'node:net';
import { launchBrowser, waitUntil } from './support.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

function listening(port) {
  return new Promise((res) => {
    const c = connect(port, '127.0.0.1');
    c.on('connect', () => { c.destroy(); res(true); });
    c.on('error', () => res(false));
  });
}

test('the run command serves the logon page on port 8080 in readable Chinese', async () => {
  assert.ok(!(await listening(8080)), 'port 8080 must be free for this test');
  const run = spawn('bash', [join(root, 'scripts/run.sh')], {
    cwd: root, stdio: ['ignore', 'pipe', 'pipe'], detached: true,
  });
  let console = '';
  run.stdout.on('data', (d) => { console += d; });
  run.stderr.on('data', (d) => { console += d; });
  const browser = await launchBrowser();
  try {
    await waitUntil(() => listening(8080), 600000, 'the server listens on 8080');
    const page = await (await browser.newContext()).newPage();
    await page.goto('http://127.0.0.1:8080/');
    const text = await page.evaluate(() => document.body.innerText);
    assert.ok(text.includes('示例聊天室'), text);
    assert.ok(text.includes('游客登录'), text);
    assert.equal(await page.evaluate(() => document.characterSet), 'GBK');
    const shot = join(mkdtempSync(join(tmpdir(), 'zentak-shot-')), 'logon.png');
    await page.screenshot({ path: shot });
    assert.ok(statSync(shot).size > 5000, 'the screenshot holds a rendered page');
  } finally {
    await browser.close();
    process.kill(-run.pid, 'SIGINT');
    await new Promise((r) => {
      const t = setTimeout(() => { process.kill(-run.pid, 'SIGKILL'); r(); }, 10000);
      run.on('exit', () => { clearTimeout(t); r(); });
    });
  }
  assert.ok(console.includes('Debugging Zentak Chat Service 2.0.'), console);
  assert.ok(console.includes('Loop of while'), console);
});
