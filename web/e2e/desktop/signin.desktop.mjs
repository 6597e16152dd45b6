// The main window of the desktop program (desktop kind): signing in and out
// against the service stand-in, driven over the program's remote debugging
// port. Needs DISPLAY (scripts/lib/display.sh) and the built program
// (SOLVARI_BUILD_DIR, default build/default). Run with: node --test <this file>
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createStandin } from '../../../tools/standin/server.mjs';
import { connectPage, sleep } from '../../../tests/e2e/lib/cdp.mjs';
import { findWindows, freePort, isShown, makeHome, programEnv, removeHome, waitUntil } from '../../../tests/e2e/lib/program.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const build = resolve(process.env.SOLVARI_BUILD_DIR ?? join(root, 'build/default'));
const program = join(build, 'bin/solvari');
// Limits for waits on a busy machine; every wait ends as soon as its event comes.
const LONG = 120_000;
// The pages talk to the service address compiled into them.
const serviceUrl = new URL(JSON.parse(readFileSync(join(root, 'config/solvari.json'), 'utf8')).SERVER_URL);

let standin, child, page, dir, stderr = '';


before(async () => {
  assert.ok(existsSync(program), `the program is not built: ${program}`);
  standin = createStandin({ control: true });
  await new Promise((ok, fail) => {
    standin.server.once('error', (e) => fail(new Error(`stand-in cannot listen on ${serviceUrl.host}: ${e.message}`)));
    standin.server.listen(Number(serviceUrl.port), serviceUrl.hostname, ok);
  });
  dir = makeHome();
  const port = await freePort();
  const env = programEnv(dir, port);
  child = spawn(program, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.stderr.on('data', (c) => (stderr = (stderr + c).slice(-10000)));
  page = await connectPage(port, /index\.html/, { timeoutMs: LONG });
}, { timeout: 2 * LONG });

after(async () => {
  page?.close();
  if (child && child.exitCode === null) {
    child.kill('SIGTERM');
    await Promise.race([new Promise((r) => child.once('exit', r)), sleep(5000)]);
    if (child.exitCode === null) child.kill('SIGKILL');
  }
  if (standin) {
    standin.server.closeAllConnections();
    standin.server.close();
  }
  if (dir) removeHome(dir);
});

const js = (fn, ...args) => `(${fn})(${args.map((a) => JSON.stringify(a)).join(',')})`;

// Types into the sign-in form as React sees typing, then submits it.
const submitForm = (email, password) =>
  page.evaluate(
    js(
      (email, password) => {
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        for (const [sel, value] of [['input[type=email]', email], ['input[type=password]', password]]) {
          const input = document.querySelector(sel);
          setValue.call(input, value);
          input.dispatchEvent(new Event('input', { bubbles: true }));
        }
        document.querySelector('form').requestSubmit();
        return true;
      },
      email,
      password,
    ),
  );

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
