// Shared start of the desktop-kind page checks: the built program (its own
// home folders and remote debugging port) with its main page connected, and
// a service listening on the address the pages are built with. Needs DISPLAY
// (scripts/lib/display.sh) and the built program (SOLVARI_BUILD_DIR, default
// build/default).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectPage, sleep } from '../../../tests/e2e/lib/cdp.mjs';
import { freePort, makeHome, programEnv, removeHome } from '../../../tests/e2e/lib/program.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const build = resolve(process.env.SOLVARI_BUILD_DIR ?? join(root, 'build/default'));
const program = join(build, 'bin/solvari');
// Limits for waits on a busy machine; every wait ends as soon as its event comes.
export const LONG = 120_000;
// The pages talk to the service address compiled into them.
export const serviceUrl = new URL(JSON.parse(readFileSync(join(root, 'config/solvari.json'), 'utf8')).SERVER_URL);

export function listen(server, port = 0, host = '127.0.0.1') {
  return new Promise((ok, fail) => {
    server.once('error', (e) => fail(new Error(`cannot listen on ${host}:${port}: ${e.message}`)));
    server.listen(port, host, () => ok(server.address().port));
  });
}

export function closeServer(server) {
  if (!server?.listening) return Promise.resolve();
  server.closeAllConnections();
  return new Promise((ok) => server.close(ok));
}

// Starts the program with `service` (an unstarted http.Server) answering on
// the pages' service address; resolves once the main page has loaded.
export async function startDesktop(service) {
  assert.ok(existsSync(program), `the program is not built: ${program}`);
  await listen(service, Number(serviceUrl.port), serviceUrl.hostname);
  const dir = makeHome();
  const port = await freePort();
  const child = spawn(program, [], { env: programEnv(dir, port), stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr = (stderr + c).slice(-10000)));
  const desktop = {
    child,
    dir,
    port,
    page: null,
    stderr: () => stderr,
    async stop() {
      desktop.page?.close();
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await Promise.race([new Promise((r) => child.once('exit', r)), sleep(5000)]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
      await closeServer(service);
      removeHome(dir);
    },
  };
  try {
    desktop.page = await connectPage(port, /index\.html/, { timeoutMs: LONG });
  } catch (e) {
    await desktop.stop();
    throw e;
  }
  return desktop;
}

// An expression that calls `fn` in the page with JSON-copied arguments.
export const js = (fn, ...args) => `(${fn})(${args.map((a) => JSON.stringify(a)).join(',')})`;

// Types into the sign-in form as React sees typing, then submits it.
export const submitForm = (page, email, password) =>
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

// A click of the mouse on the middle of the element `selector` picks, sent
// through the engine's input as a person's click is: the page sees a user
// gesture (the engine plays audio only after one).
export async function click(page, selector) {
  const at = await page.evaluate(
    js((selector) => {
      const el = document.querySelector(selector);
      if (!el) return null;
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, selector),
  );
  assert.ok(at, `nothing to click at ${selector}`);
  for (const type of ['mousePressed', 'mouseReleased']) {
    await page.send('Input.dispatchMouseEvent', { type, ...at, button: 'left', buttons: 1, clickCount: 1 });
  }
}
