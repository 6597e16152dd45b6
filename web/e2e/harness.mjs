// Shared set-up of the browser tests (web kind): builds the pages into a
// temporary directory pointed at an in-process service stand-in, serves them
// over loopback, launches Chromium once per file and gives every test a fresh
// 420×720 context and page. Call useHarness() at the top of a test file; it
// registers the node:test hooks and returns an object whose fields are filled
// in as the hooks run (read `h.page` inside tests, not at import time).
import { before, after, beforeEach, afterEach } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createStandin } from '../../tools/standin/server.mjs';
import { startStaticServer } from './static-server.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const SHOTS = process.env.SOLVARI_SHOTS_DIR;

export const BASE_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Chromium's synthetic microphone, granted without a prompt.
export const FAKE_MEDIA_ARGS = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];

/**
 * @param {{ args?: string[], viewport?: {width: number, height: number}, contextOptions?: object }} [options]
 *   args: extra Chromium flags; contextOptions: passed to browser.newContext.
 */
export function useHarness({ args = [], viewport = { width: 420, height: 720 }, contextOptions = {} } = {}) {
  let servicePort;
  const h = {
    standin: null,
    serviceUrl: '',
    site: null,
    browser: null,
    context: null,
    page: null,
    outDir: '',

    async listenService() {
      await new Promise((ok, fail) => {
        h.standin.server.once('error', fail);
        h.standin.server.listen(servicePort ?? 0, '127.0.0.1', ok);
      });
      servicePort = h.standin.server.address().port;
    },
    stopService() {
      h.standin.server.closeAllConnections();
      return new Promise((ok) => h.standin.server.close(ok));
    },

    open: (path) => h.page.goto(h.site.url + path),
    pathname: () => new URL(h.page.url()).pathname,

    // Creates the account at the stand-in when missing; resolves to its token.
    async account(email = 'ann@example.com', password = 'password1') {
      const res = await fetch(`${h.serviceUrl}/__control/account`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email, password }),
      });
      return (await res.json()).access_token;
    },
    // GET /__control/<name> without a body, POST with one.
    async control(name, body) {
      const init = body
        ? { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }
        : {};
      return (await fetch(`${h.serviceUrl}/__control/${name}`, init)).json();
    },
    // Opens the main page already signed in with the given token.
    async signedIn(token, path = '/') {
      await h.open('/');
      await h.page.evaluate((t) => localStorage.setItem('solvari.token', t), token);
      await h.open(path);
      await h.page.locator('.app-header').waitFor();
    },
    async shot(name) {
      if (!SHOTS) return;
      mkdirSync(SHOTS, { recursive: true });
      await h.page.screenshot({ path: join(SHOTS, name), fullPage: true });
    },
  };

  before(async () => {
    h.standin = createStandin({ control: true });
    await h.listenService();
    h.serviceUrl = `http://127.0.0.1:${servicePort}`;
    h.outDir = mkdtempSync(join(tmpdir(), 'solvari-web-'));
    // The public site's build: its pages name their files by absolute addresses.
    execFileSync('npm', ['run', '--silent', 'build:site', '--', '--outDir', h.outDir, '--emptyOutDir', '--logLevel', 'warn'], {
      cwd: webDir,
      env: { ...process.env, SOLVARI_SERVER_URL: h.serviceUrl },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    h.site = await startStaticServer(h.outDir);
    h.standin.origins.add(h.site.url);
    h.browser = await chromium.launch({
      executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
      headless: true,
      // launch() gives every run a fresh, throw-away profile.
      args: [...BASE_ARGS, ...args],
    });
  }, { timeout: 600_000 }); // the build and the browser's start are slow on a busy machine

  after(async () => {
    await h.browser?.close();
    h.site?.server.close();
    if (h.standin?.server.listening) await h.stopService();
    if (h.outDir) rmSync(h.outDir, { recursive: true, force: true });
  });

  beforeEach(async () => {
    h.standin.reset();
    h.context = await h.browser.newContext({ viewport, ...contextOptions });
    // Every wait is for an event; the limit only ends a test that would hang,
    // so it is set for a machine that runs many times slower than usual.
    h.context.setDefaultTimeout(120_000);
    h.page = await h.context.newPage();
  });
  afterEach(async () => {
    await h.context.close();
  });

  return h;
}
