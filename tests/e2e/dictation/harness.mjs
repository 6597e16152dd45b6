// The desktop dictation setup: the stand-in service, the program built from
// the tree with its microphone fed from a spoken WAV file, a target
// application with a focused text field, and helpers to press keys as a user
// would and to watch the pill.
//
// Needs DISPLAY (a private display from scripts/lib/display.sh with openbox
// and xcompmgr) and the default build (or SOLVARI_BUILD_DIR).

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectPage, sleep } from '../lib/cdp.mjs';
import { freePort, makeHome, programEnv, removeHome } from '../lib/program.mjs';
import { speak } from '../lib/speech.mjs';
import { limit } from '../lib/limits.mjs';
import { createFaultFront } from './faultFront.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, '../../..');
const build = process.env.SOLVARI_BUILD_DIR ? resolve(process.env.SOLVARI_BUILD_DIR) : join(root, 'build/default');
export const programPath = join(build, 'bin/solvari');
export const targetPath = join(build, 'tests/platform/dictation_target');
const holderPath = join(build, 'tests/platform/x11_grab_holder');
const squatterPath = join(build, 'tests/platform/x11_clipboard_squatter');

// The service address compiled into the pages.
const settings = JSON.parse(readFileSync(join(root, 'config/solvari.json'), 'utf8'));
export const SERVICE_URL = new URL(settings.SERVER_URL);
export const STANDIN_TEXT = 'This is a dictation test.';

export const DEFAULT_SHORTCUT = 'CommandOrControl+Shift+Space';
// xdotool names of the accelerators the suite presses.
export const XDO = {
  'CommandOrControl+Shift+Space': 'ctrl+shift+space',
  F8: 'F8',
  'Alt+Shift+D': 'alt+shift+d',
  Escape: 'Escape',
};


function waitForLine(child, pattern, timeoutMs, what) {
  return new Promise((ok, fail) => {
    let seen = '';
    const timer = setTimeout(() => fail(new Error(`${what}: no "${pattern}" within ${timeoutMs} ms:\n${seen}`)), limit(timeoutMs));
    const onData = (chunk) => {
      seen += chunk.toString();
      const m = seen.match(pattern);
      if (m) {
        clearTimeout(timer);
        child.stdout.off('data', onData);
        ok(m);
      }
    };
    child.stdout.on('data', onData);
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`${what} ended with ${code} before "${pattern}":\n${seen}`));
    });
  });
}

export function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

// A spoken sentence (lib/speech.mjs's SENTENCE, which the local recogniser
// hears) as 48 kHz mono 16-bit PCM, with silence around it, for the fake
// microphone (which plays it in a loop).
export function makeSpeechWav(dir) {
  return speak(dir, undefined, { name: 'speech', rate: 48000, pad: [0.3, 0.5] });
}

// Where the stand-in answers: the pages' address, or a port of its own
// behind a fault front.
let standinUrl = SERVICE_URL;

async function control(path, body) {
  const url = new URL(`/__control/${path}`, standinUrl);
  const res = await fetch(url, body === undefined ? {} : {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`stand-in ${path}: ${res.status} ${await res.text()}`);
  return res.json().catch(() => null);
}
export const standin = {
  reset: () => control('reset', {}),
  queue: (entry) => control('queue', entry),
  latency: (op, ms) => control('latency', { op, ms }),
  account: (email, password) => control('account', { email, password }),
  // Sets an account's words used and weekly limit ({words_used, word_limit},
  // either left out keeps it); answers the account's usage.
  usage: (email, counts) => control('usage', { email, ...counts }),
  received: () => control('received'),
  usage: (email, usage) => control('usage', { email, ...usage }),
  revoke: (email) => control('revoke', { email }),
  // Accounts with their usage and history items.
  state: () => control('state'),
  // The answer when nothing is queued; null lets the recogniser hear the clip.
  transcript: (text) => control('transcript', { text }),
};

// Code run in the pill page: keeps every text the pill showed and every
// visibility change, in order, with the time it happened.
const PILL_RECORDER = `(() => {
  if (window.__pillLog) return true;
  const log = (window.__pillLog = []);
  const el = document.getElementById('pill-text');
  const now = () => performance.timeOrigin + performance.now();
  new MutationObserver(() => log.push({ at: now(), text: el.textContent })).observe(el, {
    childList: true, characterData: true, subtree: true,
  });
  document.addEventListener('visibilitychange', () => log.push({ at: now(), visible: document.visibilityState === 'visible' }));
  return true;
})()`;

export class Dictation {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), 'solvari-dictation-'));
    this.children = [];
  }

  spawnChild(cmd, args, options = {}) {
    const child = spawn(cmd, args, { stdio: ['pipe', 'pipe', 'pipe'], ...options });
    this.children.push(child);
    child.stderr.on('data', (c) => (this.stderr = ((this.stderr ?? '') + c.toString()).slice(-20000)));
    return child;
  }

  // keyTimes: the target also records when each key press reached it.
  // engineFlags: more engine switches, for benches that compare them.
  // withStandin: false when the test answers on the service's address itself.
  // withFront: the stand-in on a port of its own behind a fault front
  // (this.front) on the service's address.
  async start({ keyTimes = false, engineFlags = '', withStandin = true, withFront = false } = {}) {
    for (const p of [programPath, targetPath, holderPath]) {
      if (!existsSync(p)) throw new Error(`not built: ${p}`);
    }
    // The stand-in on the address compiled into the pages, with a data
    // folder of this run's own; it answers the fixed transcript unless a
    // test asks for the recogniser.
    if (withStandin) {
      standinUrl = withFront ? new URL(`http://127.0.0.1:${await freePort()}`) : SERVICE_URL;
      const server = this.spawnChild(process.execPath, [
        join(root, 'tools/standin/server.mjs'), '--port', standinUrl.port, '--data', join(this.dir, 'service'), '--test-control',
      ]);
      await waitForLine(server, /listening on/, 10000, 'stand-in');
      if (withFront) {
        this.front = createFaultFront({ port: Number(SERVICE_URL.port), target: standinUrl });
        await this.front.listen();
      }
      await standin.transcript(STANDIN_TEXT);
    }

    const wav = makeSpeechWav(this.dir);
    this.devtoolsPort = await freePort();
    this.home = makeHome();
    const env = programEnv(this.home, this.devtoolsPort, {
      QTWEBENGINE_CHROMIUM_FLAGS: `--use-fake-device-for-media-stream --use-file-for-fake-audio-capture=${wav} ${engineFlags}`.trim(),
    });
    this.programStart = Date.now();
    this.program = this.spawnChild(programPath, [], { env });
    this.program.stdout.on('data', () => undefined);
    this.main = await connectPage(this.devtoolsPort, /index\.html/, { timeoutMs: 30000 });
    this.pill = await connectPage(this.devtoolsPort, /pill\.html/, { timeoutMs: 30000 });
    await this.pill.evaluate(PILL_RECORDER);
    // The pill page registers the stored shortcut at its start.
    await this.pill.waitFor(`window.__SOLVARI_BRIDGE__.invoke('plugin:global-shortcut|is_registered', { shortcut: ${JSON.stringify(DEFAULT_SHORTCUT)} })`, 15000);

    this.output = join(this.dir, 'typed.txt');
    this.keyTimes = keyTimes ? join(this.dir, 'keys.txt') : null;
    this.target = this.spawnChild(targetPath, keyTimes ? [this.output, this.keyTimes] : [this.output]);
    await waitForLine(this.target, /ready/, 15000, 'target');
    await this.focusTarget();
  }

  async focusTarget() {
    const id = await this.waitForWindow('Solvari dictation target');
    xdotool('windowactivate', '--sync', id);
    for (let i = 0; i < 50; i++) {
      if (xdotool('getactivewindow') === id) return id;
      await sleep(100);
    }
    throw new Error('the target window did not get the focus');
  }

  async waitForWindow(name, timeoutMs = 10000) {
    const deadline = Date.now() + limit(timeoutMs);
    for (;;) {
      try {
        const ids = xdotool('search', '--onlyvisible', '--name', `^${name}$`).split('\n').filter(Boolean);
        if (ids.length) return ids[0];
      } catch {
        // not there yet
      }
      if (Date.now() > deadline) throw new Error(`no window named ${name}`);
      await sleep(100);
    }
  }

  // What the target's field holds now.
  typed() {
    try {
      return readFileSync(this.output, 'utf8');
    } catch (e) {
      if (e.code === 'ENOENT') return ''; // nothing typed yet
      throw e;
    }
  }
  async clearTyped() {
    await this.focusTarget();
    xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
    for (let i = 0; i < 30 && this.typed() !== ''; i++) await sleep(100);
  }

  async signIn(email, password) {
    await standin.account(email, password);
    const main = this.main;
    await main.waitFor(`!!document.querySelector('input[type=email]')`, 15000);
    // Fill the form the way typing does, so React sees the changes.
    await main.evaluate(`(() => {
      const set = (el, value) => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        setter.call(el, value);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      };
      set(document.querySelector('input[type=email]'), ${JSON.stringify(email)});
      set(document.querySelector('input[type=password]'), ${JSON.stringify(password)});
      document.querySelector('form button[type=submit], form button:not([type=button])').click();
      return true;
    })()`);
    await main.waitFor(`!!localStorage.getItem('solvari.token')`, 15000);
  }

  // As the user closes it: the window manager asks, the program only hides it.
  async closeMainWindow() {
    const id = await this.waitForWindow('Solvari');
    execFileSync('wmctrl', ['-i', '-c', `0x${Number(id).toString(16)}`]);
  }

  async signOut() {
    await this.main.evaluate(`(localStorage.removeItem('solvari.token'), true)`);
  }

  async pillLog() {
    return this.pill.evaluate('window.__pillLog');
  }
  async clearPillLog() {
    await this.pill.evaluate('(window.__pillLog.length = 0, true)');
  }
  async pillVisible() {
    return this.pill.evaluate(`document.visibilityState === 'visible'`);
  }
  async waitForPillText(pattern, timeoutMs = 15000) {
    const deadline = Date.now() + limit(timeoutMs);
    for (;;) {
      const log = await this.pillLog();
      const hit = log.find((e) => typeof e.text === 'string' && pattern.test(e.text));
      if (hit) return hit;
      if (Date.now() > deadline) throw new Error(`the pill never showed ${pattern}; it showed ${JSON.stringify(log.map((e) => e.text ?? e))}`);
      await sleep(50);
    }
  }
  async waitForPillHidden(timeoutMs = 10000) {
    const deadline = Date.now() + limit(timeoutMs);
    while (await this.pillVisible()) {
      if (Date.now() > deadline) throw new Error('the pill stayed visible');
      await sleep(50);
    }
  }
  async waitForTyped(text, timeoutMs = 15000) {
    const deadline = Date.now() + limit(timeoutMs);
    while (this.typed() !== text) {
      if (Date.now() > deadline) throw new Error(`the target holds ${JSON.stringify(this.typed())}, not ${JSON.stringify(text)}`);
      await sleep(50);
    }
  }

  keydown(accelerator) {
    xdotool('keydown', XDO[accelerator] ?? accelerator);
  }
  keyup(accelerator) {
    xdotool('keyup', XDO[accelerator] ?? accelerator);
  }
  async hold(accelerator, ms) {
    this.keydown(accelerator);
    await sleep(ms);
    this.keyup(accelerator);
  }
  async tap(accelerator) {
    xdotool('key', XDO[accelerator] ?? accelerator);
  }

  // The main window's choice of shortcut. When the main window shows its
  // shortcut select, the choice goes through it (and so through
  // chooseDesktopShortcut); otherwise the same handshake is made by hand:
  // store it, announce it, wait up to 3 s for the pill page's answer.
  async chooseShortcut(accelerator) {
    const a = JSON.stringify(accelerator);
    return this.main.evaluate(`new Promise(async (resolve) => {
      const bridge = window.__SOLVARI_BRIDGE__;
      const timer = setTimeout(() => resolve({ ok: true, timedOut: true }), 3500);
      await bridge.invoke('plugin:event|listen', { event: 'solvari://shortcut-result' });
      bridge.subscribe((m) => {
        if (m.kind === 'event' && m.event === 'solvari://shortcut-result' && m.payload?.accelerator === ${a}) {
          clearTimeout(timer);
          resolve(m.payload);
        }
      });
      const select = [...document.querySelectorAll('select')].find((s) => [...s.options].some((o) => o.value === ${a}));
      if (select) {
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, ${a});
        select.dispatchEvent(new Event('change', { bubbles: true }));
        return;
      }
      localStorage.setItem('solvari.shortcut', ${a});
      await bridge.invoke('plugin:event|emit', { event: 'solvari://settings-changed', payload: null });
    })`);
  }

  // Another application holding a shortcut.
  async holdElsewhere(accelerator) {
    const holder = this.spawnChild(holderPath, [accelerator]);
    const [line] = await waitForLine(holder, /held|refused.*/, 10000, 'grab holder');
    if (line !== 'held') throw new Error(`grab holder: ${line}`);
    return () => holder.stdin.end();
  }

  // Another application that keeps claiming the clipboard, so no write of
  // the program's can take it.
  async holdClipboardElsewhere(text) {
    if (!existsSync(squatterPath)) throw new Error(`not built: ${squatterPath}`);
    const squatter = this.spawnChild(squatterPath, [text]);
    const [line] = await waitForLine(squatter, /holding|refused.*/, 10000, 'clipboard squatter');
    if (line !== 'holding') throw new Error(`clipboard squatter: ${line}`);
    return () => squatter.stdin.end();
  }

  async stop() {
    await this.front?.close();
    standinUrl = SERVICE_URL;
    this.main?.close();
    this.pill?.close();
    for (const child of [...this.children].reverse()) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    }
    await sleep(300);
    for (const child of this.children) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
    rmSync(this.dir, { recursive: true, force: true });
    if (this.home) removeHome(this.home);
  }
}

// --- the clipboard, through xclip -------------------------------------------

// xclip says on stderr that an empty clipboard has no text; that is expected.
const quiet = ['ignore', 'pipe', 'ignore'];

// Owns the clipboard with a text (or an image file) until something else
// takes it over.
export function clipboardOwner(kind, value) {
  const args = ['-quiet', '-selection', 'clipboard', '-i'];
  if (kind === 'image') args.push('-t', 'image/png', value);
  const child = spawn('xclip', args, { stdio: ['pipe', 'ignore', 'ignore'] });
  if (kind === 'text') child.stdin.end(value);
  else child.stdin.end();
  return child;
}

export function clipboardTargets() {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], { encoding: 'utf8', timeout: 5000, stdio: quiet })
      .split('\n')
      .filter(Boolean);
  } catch {
    return [];
  }
}

export function clipboardText() {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', timeout: 5000, stdio: quiet });
  } catch {
    return null;
  }
}

// The clipboard's image as raw RGBA bytes with its size, or null.
export function clipboardImage(dir) {
  try {
    const png = execFileSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { timeout: 5000, stdio: quiet });
    const file = join(dir, 'clip-out.png');
    writeFileSync(file, png);
    return rgbaOf(file);
  } catch {
    return null;
  }
}

export function rgbaOf(file) {
  const size = execFileSync('identify', ['-format', '%wx%h', file], { encoding: 'utf8' }).trim();
  const bytes = execFileSync('convert', [file, '-depth', '8', 'rgba:-']);
  return { size, sha: bytes.toString('base64').length + ':' + hash(bytes) };
}

function hash(buf) {
  let h = 0;
  for (const b of buf) h = (h * 31 + b) >>> 0;
  return h.toString(16);
}

export function makeImage(dir) {
  const file = join(dir, 'clip-in.png');
  execFileSync('convert', ['-size', '7x5', 'gradient:red-blue', '-alpha', 'set', '-depth', '8', `PNG32:${file}`]);
  return file;
}
