// The main window of the desktop program (desktop kind): signing in and out
// against the service stand-in, driven over the program's remote debugging
// port. Needs DISPLAY (scripts/lib/display.sh) and the built program
// (SOLVARI_BUILD_DIR, default build/default). Run with: node --test <this file>
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createStandin } from '../../../tools/standin/server.mjs';
import { findWindows, isShown, waitUntil } from '../../../tests/e2e/lib/program.mjs';
import { js, LONG, serviceUrl, startDesktop, submitForm as submit } from './harness.mjs';

let standin, desktop, page, child;

before(async () => {
  standin = createStandin({ control: true });
  desktop = await startDesktop(standin.server);
  ({ page, child } = desktop);
}, { timeout: 2 * LONG });

after(async () => {
  await desktop?.stop();
  standin?.close();
});

const submitForm = (email, password) => submit(page, email, password);

const viewState = () =>
  page.evaluate(
    js(() => ({
      href: location.href,
      body: document.body.className,
      login: !!document.querySelector('.login'),
      landing: !!document.querySelector('.landing'),
      back: [...document.querySelectorAll('button')].some((b) => b.textContent === '← Back'),
      submit: document.querySelector('button[type=submit]')?.textContent ?? null,
      activeTab: document.querySelector('.tabs .tab.active')?.textContent ?? null,
      footer: [...document.querySelectorAll('.site-footer a')].map((a) => a.textContent),
      alert: document.querySelector('[role=alert]')?.textContent ?? null,
      token: localStorage.getItem('solvari.token'),
    })),
  );

test('desktop kind: sign-in screen, wrong password, sign in and out, the address never changes', async () => {
  await page.waitFor(`!!document.querySelector('#root > *')`, LONG);
  const first = await viewState();
  assert.match(first.href, /index\.html/);
  assert.match(first.body, /\bplatform-desktop\b/);
  assert.deepEqual(
    { login: first.login, landing: first.landing, back: first.back, submit: first.submit, footer: first.footer, token: first.token },
    { login: true, landing: false, back: false, submit: 'Sign in', footer: ['Terms', 'Privacy'], token: null },
  );

  await fetch(new URL('/__control/account', serviceUrl), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'desk@example.com', password: 'password1' }),
  });
  await submitForm('desk@example.com', 'wrong-password');
  await page.waitFor(`!!document.querySelector('[role=alert]')`, LONG);
  assert.equal((await viewState()).alert, 'Wrong email or password.');

  await submitForm('desk@example.com', 'password1');
  await page.waitFor(`!!document.querySelector('.app-header')`, LONG);
  const signedIn = await viewState();
  assert.equal(signedIn.activeTab, 'Record');
  assert.deepEqual(signedIn.footer, ['Terms', 'Privacy', 'Privacy Settings']);
  assert.match(signedIn.token, /^[0-9a-f]{48}$/);
  assert.equal(signedIn.href, first.href);
  // The page's own origin reached the service across origins.
  // Then the record screen's own loads, which may come in any order and may
  // reach the service after the header is drawn.
  const ops = await waitUntil(() => {
    const seen = standin.state().requests.map((r) => r.op);
    return seen.includes('usage') && seen;
  }, 'the record screen asked for the usage', LONG);
  assert.deepEqual(ops.slice(0, 2), ['login', 'login']);
  assert.ok(ops.includes('usage'), ops.join(', '));
  assert.deepEqual(ops.slice(2).filter((op) => !['usage', 'languages', 'settings'].includes(op)), []);

  await page.evaluate(js(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign out').click()));
  await page.waitFor(`!!document.querySelector('.login')`, LONG);
  const out = await viewState();
  assert.equal(out.token, null);
  assert.equal(out.href, first.href);
  // The session ended at the service too: the old token opens nothing.
  await waitUntil(() => standin.state().requests.some((r) => r.op === 'logout'), 'the sign-out reached the service', LONG);
  const usage = await fetch(new URL('/v1/usage', serviceUrl), { headers: { Authorization: `Bearer ${signedIn.token}` } });
  assert.equal(usage.status, 401);
});

test('the record screen reads the word count again when the closed main window is shown', async () => {
  await submitForm('desk@example.com', 'password1');
  const meter = (text) => `document.querySelector('.quota')?.textContent === ${JSON.stringify(text)}`;
  await page.waitFor(meter('0 / 2,000 words this week'), LONG);

  // Closing the window only hides it; words counted meanwhile (by dictations
  // from the pill) reach the meter when the window is shown again.
  const { main } = await findWindows(child.pid);
  execFileSync('wmctrl', ['-i', '-c', `0x${main.id.toString(16)}`]);
  await waitUntil(async () => !(await isShown(main.id)), 'the main window hidden', LONG);
  await fetch(new URL('/__control/usage', serviceUrl), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'desk@example.com', words_used: 42, word_limit: 2000 }),
  });
  assert.equal(await page.evaluate(`document.querySelector('.quota').textContent`), '0 / 2,000 words this week');
  await page.evaluate(`window.__SOLVARI_BRIDGE__.invoke('show_main_window', {}).then(() => true)`);
  await waitUntil(() => isShown(main.id), 'the main window shown', LONG);
  await page.waitFor(meter('42 / 2,000 words this week'), LONG);
});
