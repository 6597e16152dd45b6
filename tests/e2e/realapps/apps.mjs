// Applications from Debian's packages that the dictated text is pasted into,
// each with a way to read back what arrived from the application itself:
// editors save their file, terminals run `cat` into a file, Chromium's
// textarea is read over its DevTools endpoint.
//
// Needs DISPLAY; every application runs with a private home in `dir`.

import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connectPage, sleep } from '../lib/cdp.mjs';
import { freePort } from '../lib/program.mjs';
import { limit } from '../lib/limits.mjs';

const here = dirname(fileURLToPath(import.meta.url));

function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
}

async function until(fn, what, timeoutMs = 15000) {
  const deadline = Date.now() + limit(timeoutMs);
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e.message;
    }
    if (Date.now() > deadline) throw new Error(`${what} (last: ${JSON.stringify(last)?.slice(0, 300)})`);
    await sleep(100);
  }
}

const read = (file) => (existsSync(file) ? readFileSync(file, 'utf8') : '');

class App {
  constructor(name, dir) {
    this.name = name;
    this.dir = join(dir, name);
    mkdirSync(this.dir, { recursive: true });
    this.env = {
      ...process.env,
      HOME: this.dir,
      XDG_CONFIG_HOME: join(this.dir, 'config'),
      XDG_DATA_HOME: join(this.dir, 'data'),
      XDG_CACHE_HOME: join(this.dir, 'cache'),
      XDG_RUNTIME_DIR: join(this.dir, 'run'),
      NO_AT_BRIDGE: '1',
    };
    mkdirSync(this.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  }

  launch(cmd, args) {
    this.child = spawn(cmd, args, { env: this.env, stdio: ['ignore', 'ignore', 'pipe'] });
    this.child.stderr.on('data', (c) => (this.stderr = ((this.stderr ?? '') + c).slice(-4000)));
  }

  // The first visible window of the launched process's class.
  async window() {
    if (this.windowId) return this.windowId;
    this.windowId = await until(() => {
      const ids = xdotool('search', '--onlyvisible', '--class', this.windowClass).split('\n').filter(Boolean);
      return ids.at(-1);
    }, `${this.name}: no window`, 30000);
    return this.windowId;
  }

  async focus() {
    const id = await this.window();
    await until(() => {
      xdotool('windowactivate', '--sync', id);
      return xdotool('getactivewindow') === id;
    }, `${this.name}: no focus`);
    // The application also needs to have taken the focus itself.
    await sleep(300);
  }

  // What the application holds, once it equals `expected` (or the last
  // read when it never does: the caller compares and reports).
  async settle(readNow, expected, timeoutMs) {
    let seen = '';
    try {
      await until(async () => (seen = await readNow()) === expected, this.name, timeoutMs);
    } catch {
      // seen is the last read
    }
    return seen;
  }

  stop() {
    if (this.child && this.child.exitCode === null) this.child.kill('SIGKILL');
  }
}

// An editor opened on a file of its own; reading saves it (Ctrl+S, or the
// editor's own keys).
class Editor extends App {
  constructor(name, dir, cmd, windowClass, { trailingNewline = false, args = [], save = ['ctrl+s'], ready = [] } = {}) {
    super(name, dir);
    this.cmd = cmd;
    this.windowClass = windowClass;
    this.file = join(this.dir, 'text.txt');
    this.trailingNewline = trailingNewline;
    this.args = args;
    this.save = save;
    this.ready = ready;
  }
  async start() {
    writeFileSync(this.file, '');
    this.launch(this.cmd, [...this.args, this.file]);
    await this.window();
    if (this.ready.length) {
      await this.focus();
      xdotool('key', '--clearmodifiers', ...this.ready);
    }
  }
  async text(expected, timeoutMs = 15000) {
    await this.focus();
    // Some editors end the file with a line break when they save, and the
    // next paste lands after it: the dictated texts have no line breaks.
    const strip = (t) => (this.trailingNewline ? t.replaceAll('\n', '') : t);
    return this.settle(() => {
      for (const keys of this.save) {
        if (keys.startsWith('type:')) xdotool('type', '--clearmodifiers', keys.slice(5));
        else xdotool('key', '--clearmodifiers', keys);
      }
      return strip(read(this.file));
    }, expected, timeoutMs);
  }
}

// A terminal running `cat` into a file, in raw mode so every pasted byte
// goes through at once.
class Terminal extends App {
  constructor(name, dir, cmd, windowClass, execArgs) {
    super(name, dir);
    this.cmd = cmd;
    this.windowClass = windowClass;
    this.file = join(this.dir, 'typed.txt');
    this.execArgs = execArgs;
  }
  async start() {
    writeFileSync(this.file, '');
    // A script, as every terminal's "execute" option takes one path alike.
    const script = join(this.dir, 'cat.sh');
    writeFileSync(script, `#!/bin/sh\nstty raw -echo\nexec cat > '${this.file}'\n`, { mode: 0o755 });
    this.launch(this.cmd, [...this.execArgs, script]);
    await this.window();
  }
  text(expected, timeoutMs = 15000) {
    return this.settle(() => read(this.file), expected, timeoutMs);
  }
}

// Chromium showing a page with one focused textarea.
class Browser extends App {
  constructor(dir) {
    super('chromium', dir);
    this.windowClass = 'chromium';
  }
  async start() {
    this.port = await freePort();
    const args = [
      `--user-data-dir=${join(this.dir, 'profile')}`,
      `--remote-debugging-port=${this.port}`,
      '--no-first-run',
      '--no-default-browser-check',
      '--disable-gpu',
      '--password-store=basic',
      '--disable-features=Translate',
      `--app=file://${join(here, 'textarea.html')}`,
    ];
    if (process.getuid?.() === 0) args.unshift('--no-sandbox');
    this.launch('chromium', args);
    this.page = await connectPage(this.port, /textarea\.html/, { timeoutMs: 30000 });
    await this.window();
  }
  async focus() {
    await super.focus();
    await this.page.evaluate(`(document.getElementById('field').focus(), true)`);
  }
  text(expected, timeoutMs = 15000) {
    return this.settle(() => this.page.evaluate(`document.getElementById('field').value`), expected, timeoutMs);
  }
  stop() {
    this.page?.close();
    super.stop();
  }
}

// A window with no text field, where Ctrl+V does nothing: xmessage.
class NoField extends App {
  constructor(dir) {
    super('xmessage', dir);
    this.windowClass = 'xmessage';
  }
  async start() {
    this.launch('xmessage', ['-name', 'xmessage', 'This window takes no text.']);
    await this.window();
  }
}

export function makeApps(dir) {
  return {
    mousepad: new Editor('mousepad', dir, 'mousepad', 'mousepad'),
    featherpad: new Editor('featherpad', dir, 'featherpad', 'featherpad', { trailingNewline: true }),
    chromium: new Browser(dir),
    xterm: new Terminal('xterm', dir, 'xterm', 'xterm', ['-e']),
    // Takes Ctrl+Shift pressed and let go alone as the start of its
    // keycap-picture mode; pastes the primary selection on Shift+Insert.
    urxvt: new Terminal('urxvt', dir, 'urxvt', 'urxvt', ['-e']),
    lxterminal: new Terminal('lxterminal', dir, 'lxterminal', 'lxterminal', ['--no-remote', '-e']),
    // Ctrl+V scrolls in Emacs; a text file ends with a line break when saved.
    emacs: new Editor('emacs', dir, 'emacs', 'emacs', { args: ['-Q'], save: ['ctrl+x', 'ctrl+s'], trailingNewline: true }),
    // gVim in insert mode, where Ctrl+V quotes the next key, with Debian's
    // system vimrc (its Shift+Insert pastes the primary selection) and no
    // user files; Ctrl+O :w saves and stays in insert mode.
    gvim: new Editor('gvim', dir, 'gvim', 'gvim', {
      args: ['-f', '-U', 'NONE', '-N', '-i', 'NONE', '-n'],
      ready: ['i'],
      save: ['ctrl+o', 'type::w', 'Return'],
      trailingNewline: true,
    }),
    sakura: new Terminal('sakura', dir, 'sakura', 'sakura', ['-e']),
    st: new Terminal('st', dir, 'stterm', 'st-256color', ['-e']),
    // Reads its keys through its own keymap handling, rendering with OpenGL.
    kitty: new Terminal('kitty', dir, 'kitty', 'kitty', ['--config', 'NONE', '--class', 'kitty']),
    xmessage: new NoField(dir),
  };
}
