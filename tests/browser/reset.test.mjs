// A forgotten password in real Chromium, through the sample site's own pages: register
// with a hint question, forget the password, answer the question, log on with the new
// password (and no longer with the old one).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withServerAndBrowser, waitUntil, frameText, artifactPath } from './support.mjs';

const env = withServerAndBrowser();

const bodyText = (page) => page.evaluate(() => document.body.innerText);

async function submit(page, form, button = 'input[type=submit]') {
  await Promise.all([
    page.waitForNavigation({ waitUntil: 'domcontentloaded' }),
    form.locator(button).click(),
  ]);
}

// Logs name on through the logon page's member form; returns the page after it.
async function memberLogon(name, password) {
  const page = await (await env.browser.newContext()).newPage();
  await page.goto(env.server.url('/logon.html'));
  const form = page.locator('form[name=member]');
  await form.locator('input[name=username]').fill(name);
  await form.locator('input[name=password]').fill(password);
  await submit(page, form);
  return page;
}

test('register with a hint question, forget the password, reset it and log on', async () => {
  const page = await (await env.browser.newContext()).newPage();

  await page.goto(env.server.url('/register.html'));
  const reg = page.locator('form[name=reg]');
  const fields = {
    username: 'lily', passwd1: 'first-pw', passwd2: 'first-pw', email: 'Lily@Example.cn',
    years: '1990', mon: '5', days: '7', question: '你最喜欢的颜色?', answer: '蓝色',
  };
  for (const [name, value] of Object.entries(fields)) await reg.locator(`input[name=${name}]`).fill(value);
  await page.screenshot({ path: artifactPath('reset-1-register.png') });
  await submit(page, reg);
  assert.ok((await bodyText(page)).includes('注册成功'), await bodyText(page));

  // Forgotten: from the logon page's link to the first step.
  await page.goto(env.server.url('/logon.html'));
  await Promise.all([page.waitForNavigation(), page.locator('a', { hasText: '忘记口令' }).click()]);
  const first = page.locator('form[name=modify]');
  await first.locator('input[name=username]').fill('lily');
  await submit(page, first);
  const shown = await page.evaluate(() => [...document.querySelectorAll('input')].map((i) => i.value));
  assert.ok(shown.includes('你最喜欢的颜色?'), `the second step shows the question: ${shown}`);
  assert.ok(shown.includes('lily'), 'the second step carries the name');

  // The answers, with the e-mail in other letters and the date written another way.
  const second = page.locator('form[name=modify]');
  await second.locator('input[name=email]').fill('lily@example.CN');
  await second.locator('input[name=birthday]').fill('1990/05/07');
  await second.locator('input[name=answer]').fill('蓝色');
  await second.locator('input[name=password]').fill('second-pw');
  await page.screenshot({ path: artifactPath('reset-2-answers.png') });
  await submit(page, second, 'input[name=B1]');
  assert.ok((await bodyText(page)).includes('修改口令成功'), await bodyText(page));
  await page.screenshot({ path: artifactPath('reset-3-done.png') });

  const refused = await memberLogon('lily', 'first-pw');
  assert.ok((await bodyText(refused)).includes('登录失败'), 'the old password no longer works');

  const member = await memberLogon('lily', 'second-pw');
  await waitUntil(async () => (await frameText(member, 'roomlist')).includes('在线总人数'), 10000,
    'the new password opens the room list');
  await member.screenshot({ path: artifactPath('reset-4-logged-on.png') });
});

test('a wrong answer changes nothing', async () => {
  const page = await (await env.browser.newContext()).newPage();
  await page.goto(env.server.url('/register.html'));
  const reg = page.locator('form[name=reg]');
  const fields = { username: 'mona', passwd1: 'pw', passwd2: 'pw', question: '小学?', answer: '红星' };
  for (const [name, value] of Object.entries(fields)) await reg.locator(`input[name=${name}]`).fill(value);
  await submit(page, reg);
  await page.goto(env.server.url('/motify_First.html'));
  await page.locator('input[name=username]').fill('mona');
  await submit(page, page.locator('form[name=modify]'));
  const second = page.locator('form[name=modify]');
  await second.locator('input[name=answer]').fill('蓝星');
  await second.locator('input[name=password]').fill('stolen');
  await submit(page, second, 'input[name=B1]');
  assert.ok((await bodyText(page)).includes('回答不对'), await bodyText(page));
  const member = await memberLogon('mona', 'pw');
  await waitUntil(async () => (await frameText(member, 'roomlist')).includes('在线总人数'), 10000,
    'the old password still works');
});
