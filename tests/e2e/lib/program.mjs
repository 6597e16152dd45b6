// Starts the built program for a desktop test: its own HOME and XDG folders
// (profile, instance lock and socket, autostart entry), its own remote
// debugging port, and a stand-in `xdg-open` that records what the program
// asks the system's browser to open. Needs DISPLAY (scripts/lib/display.sh).

import { spawn, execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { connectPage, sleep } from './cdp.mjs';
import { limit } from './limits.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');
export const programPath = process.env.SOLVARI_BIN ?? join(repoRoot, 'build/default/bin/solvari');

const run = promisify(execFile);

export async function freePort() {
  return new Promise((ok, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

// A private set of folders; reuse it for a second launch of the same user.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'solvari-e2e-'));
  const dirs = {
    root,
    HOME: join(root, 'home'),
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    bin: join(root, 'bin'),
    opened: join(root, 'opened.txt'),
  };
  for (const d of [dirs.HOME, dirs.XDG_DATA_HOME, dirs.XDG_CONFIG_HOME, dirs.XDG_CACHE_HOME, dirs.bin])
    mkdirSync(d, { recursive: true });
  mkdirSync(dirs.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const opener = join(dirs.bin, 'xdg-open');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${dirs.opened}'\n`);
  chmodSync(opener, 0o755);
  return dirs;
}

export function removeHome(dirs) {
  rmSync(dirs.root, { recursive: true, force: true });
}

export function openedUrls(dirs) {
  return existsSync(dirs.opened) ? readFileSync(dirs.opened, 'utf8').split('\n').filter(Boolean) : [];
}

export function programEnv(dirs, port, extra = {}) {
  const env = { ...process.env };
  for (const key of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR']) env[key] = dirs[key];
  env.PATH = `${dirs.bin}:${process.env.PATH}`;
  if (port) env.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${port}`;
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  env.QTWEBENGINE_CHROMIUM_FLAGS = [process.env.QTWEBENGINE_CHROMIUM_FLAGS ?? '', '--use-fake-device-for-media-stream']
    .join(' ')
    .trim();
  delete env.SESSION_MANAGER;
  return { ...env, ...extra };
}

// Runs the program to its end (a second launch, a start-up failure).
export function runToEnd(dirs, { env = {}, timeoutMs = 30000, port = 0 } = {}) {
  return new Promise((ok) => {
    const child = spawn(programPath, [], { env: programEnv(dirs, port, env), stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.stdout.on('data', () => {});
    const timer = setTimeout(() => child.kill('SIGKILL'), limit(timeoutMs));
    const started = Date.now();
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      ok({ code, signal, stderr, ms: Date.now() - started });
    });
  });
}

export class Program {
  static async start(dirs = makeHome(), { env = {} } = {}) {
    const port = await freePort();
    const p = new Program(dirs, port, env);
    await p.ready();
    return p;
  }

  constructor(dirs, port, env) {
    this.dirs = dirs;
    this.env = env;
    this.port = port;
    this.stderr = '';
    this.child = spawn(programPath, [], { env: programEnv(dirs, port, env), stdio: ['ignore', 'pipe', 'pipe'] });
    this.pid = this.child.pid;
    this.child.stderr.on('data', (d) => (this.stderr += d));
    this.child.stdout.on('data', () => {});
    this.exit = new Promise((ok) => this.child.on('exit', (code, signal) => ok({ code, signal })));
    this.exited = false;
    this.exit.then(() => (this.exited = true));
  }

  async ready() {
    this.main = await connectPage(this.port, /\/index\.html/);
    this.pill = await connectPage(this.port, /\/pill\.html/);
    await this.main.waitFor('window.__SOLVARI_BRIDGE__ !== undefined');
    await this.pill.waitFor('window.__SOLVARI_BRIDGE__ !== undefined');
    this.windows = await waitForWindows(this.pid, undefined, Number(this.env.QT_SCALE_FACTOR ?? 1));
  }

  // Evaluates bridge.invoke(cmd, args) in a page: {ok, value} or {ok:false, error}.
  invoke(page, cmd, args = {}) {
    return page.settle(`window.__SOLVARI_BRIDGE__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
  }

  async stop() {
    this.main?.close();
    this.pill?.close();
    if (!this.exited) {
      this.child.kill('SIGTERM');
      const t = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      await this.exit;
      clearTimeout(t);
    }
  }
}

// --- X11 inspection -------------------------------------------------------

export async function sh(cmd, args) {
  const { stdout } = await run(cmd, args, { encoding: 'utf8' });
  return stdout;
}

export async function windowInfo(id) {
  const out = await sh('xwininfo', ['-id', String(id)]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return {
    id: Number(id),
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
    mapState: /Map State:\s+(\w+)/.exec(out)?.[1],
  };
}

// Whether the window is mapped and viewable (shown, not hidden or minimised).
export async function isShown(id) {
  return (await windowInfo(id)).mapState === 'IsViewable';
}

export async function xprop(id, ...props) {
  return sh('xprop', ['-id', String(id), ...props]);
}

export async function activeWindow() {
  const out = await sh('xprop', ['-root', '_NET_ACTIVE_WINDOW']);
  const m = /window id # (0x[0-9a-f]+)/i.exec(out);
  return m ? Number(m[1]) : 0;
}

// The program's two top-level windows by their table sizes, and its tray icon.
// `scale`: the program's QT_SCALE_FACTOR. Sizes are then that many times
// larger, and the main window may be shorter (it fits the work area).
export async function findWindows(pid, scale = 1) {
  let ids = [];
  try {
    ids = (await sh('xdotool', ['search', '--pid', String(pid)])).split('\n').filter(Boolean).map(Number);
  } catch {
    return {};
  }
  const found = {};
  for (const id of ids) {
    let info;
    try {
      info = await windowInfo(id);
    } catch {
      continue;
    }
    const name = await sh('xprop', ['-id', String(id), 'WM_NAME']).catch(() => '');
    if (!name.includes('"Solvari"')) continue;
    if (info.width === 420 * scale && (info.height === 720 || scale !== 1)) found.main = info;
    else if (info.width === 240 * scale && info.height === 56 * scale) found.pill = info;
  }
  return found;
}

export async function waitForWindows(pid, timeoutMs = 15000, scale = 1) {
  const deadline = Date.now() + limit(timeoutMs);
  for (;;) {
    const w = await findWindows(pid, scale);
    if (w.main && w.pill) return w;
    if (Date.now() > deadline) throw new Error(`windows of ${pid} not found: ${JSON.stringify(w)}`);
    await sleep(100);
  }
}

// The tray icon: the program's small window embedded in the notification area.
export async function findTrayIcon(pid, timeoutMs = 10000) {
  const deadline = Date.now() + limit(timeoutMs);
  for (;;) {
    const tree = await sh('xwininfo', ['-root', '-tree']);
    const ids = (await sh('xdotool', ['search', '--pid', String(pid)]).catch(() => '')).split('\n').filter(Boolean).map(Number);
    for (const line of tree.split('\n')) {
      const m = /^\s*(0x[0-9a-f]+) .*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)/i.exec(line);
      if (!m) continue;
      const id = Number(m[1]);
      const [w, h, x, y] = [m[2], m[3], m[4], m[5]].map(Number);
      if (ids.includes(id) && w >= 8 && w <= 64 && h >= 8 && h <= 64 && x >= 0 && y >= 0) {
        const info = await windowInfo(id);
        if (info.mapState === 'IsViewable') return info;
      }
    }
    if (Date.now() > deadline) throw new Error('tray icon not found');
    await sleep(100);
  }
}

export async function waitUntil(fn, what, timeoutMs = 10000) {
  const deadline = Date.now() + limit(timeoutMs);
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await sleep(100);
  }
}

// The windows of the program on screen now.
export async function visibleWindowIds(pid) {
  return new Set((await sh('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]).catch(() => ''))
    .split('\n').filter(Boolean).map(Number));
}

const centreOf = (w) => [String(w.x + Math.floor(w.width / 2)), String(w.y + Math.floor(w.height / 2))];

// A second press on the same spot within the toolkit's double-click interval
// is taken as a double click, which opens no menu.
const DOUBLE_CLICK_MS = 400;

// Right-clicks the program's tray icon (at least the double-click interval
// after the last press) and waits until its menu (a window of the program
// that was not on screen before) is shown.
export async function openTrayMenu(program) {
  const icon = await findTrayIcon(program.pid);
  const before = await visibleWindowIds(program.pid);
  await sleep(Math.max(0, (program.lastTrayClick ?? 0) + DOUBLE_CLICK_MS + 50 - Date.now()));
  await sh('xdotool', ['mousemove', ...centreOf(icon), 'click', '3']);
  program.lastTrayClick = Date.now();
  return waitUntil(async () => {
    for (const id of await visibleWindowIds(program.pid)) {
      if (before.has(id) || id === program.windows.main.id || id === program.windows.pill.id) continue;
      const info = await windowInfo(id).catch(() => null);
      if (info && info.mapState === 'IsViewable' && info.width > 40 && info.height > 40) return info;
    }
    return null;
  }, 'tray menu open');
}

// The lines of the tray menu as the screen shows them (read with tesseract,
// the picture kept in `dir`); the menu is closed again.
export async function trayMenuLines(program, dir) {
  const menu = await openTrayMenu(program);
  // Mapped is not yet drawn: read it once two pictures in a row agree.
  let last = null;
  await waitUntil(() => {
    const now = execFileSync('import', ['-window', String(menu.id), 'gray:-'], { maxBuffer: 1 << 24 });
    const same = last !== null && now.equals(last);
    last = now;
    return same;
  }, 'tray menu drawn');
  const png = join(dir, `menu-${menu.id}-${Date.now()}.png`);
  execFileSync('import', ['-window', String(menu.id), '-resize', '300%', '-colorspace', 'Gray', png]);
  const text = execFileSync('tesseract', [png, '-', '--psm', '6'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  await sh('xdotool', ['key', 'Escape']);
  await waitMenuClosed(menu);
  return text.split('\n').map((l) => l.trim()).filter(Boolean);
}

// Until the menu is off the screen, a right-click on the icon only closes it,
// and the next opening could not tell it from a window that was already shown.
async function waitMenuClosed(menu) {
  await waitUntil(async () => (await windowInfo(menu.id).catch(() => null))?.mapState !== 'IsViewable', 'tray menu closed');
}

// Chooses the menu's second item, `update`, with the keyboard.
export async function clickUpdateItem(program) {
  const menu = await openTrayMenu(program);
  await sh('xdotool', ['key', '--clearmodifiers', 'Down', 'Down', 'Return']);
  await waitMenuClosed(menu);
}

// Chooses "Quit Solvari", the menu's last item, with the keyboard (after
// `meanwhile`, when given, has run with the menu open); the program's exit,
// or 'timeout'.
export async function quitFromTray(program, { meanwhile, timeoutMs = 15000 } = {}) {
  await openTrayMenu(program);
  if (meanwhile) await meanwhile();
  await sh('xdotool', ['key', 'Up', 'Return']);
  return Promise.race([program.exit, sleep(limit(timeoutMs)).then(() => 'timeout')]);
}
