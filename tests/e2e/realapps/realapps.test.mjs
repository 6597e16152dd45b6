// Dictation into applications nobody on this project wrote: a GTK and a Qt
// editor, Chromium, Emacs and gVim (where Ctrl+V is no paste), and terminal
// emulators, two of them with Caps Lock on. Each text is read back from the
// application itself; the clipboard must hold afterwards what it held
// before. Where the keys paste nothing (a window without a text field), the
// text must be on the clipboard, also with a clipboard manager taking every
// new text. Also: a stop key held past the answer, keyboard layouts without
// Latin letters, Escape with the shortcut's modifiers down, overlapping
// pastes, texts that must arrive byte for byte, and a clipboard taken over
// while the paste waits to put it back. Also: a copied file, an HTML-only
// and a rich copy come back with every form and the same bytes; a manager
// that copies the primary selection to the clipboard does not end with the
// user's clipboard replaced; the paste keys under layouts whose current
// group has no Latin letters; the shortcut let go key by key (urxvt's
// picture mode, Control still down); a manager that syncs both selections
// and takes new texts over; and SIGTERM after a paste.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { sleep } from '../lib/cdp.mjs';
import { limit } from '../lib/limits.mjs';
import {
  DEFAULT_SHORTCUT,
  Dictation,
  clipboardImage,
  clipboardOwner,
  clipboardText,
  makeImage,
  programPath,
  rgbaOf,
  standin,
} from '../dictation/harness.mjs';
import { makeApps } from './apps.mjs';
import { soak } from './soak.mjs';

const d = new Dictation();
const xdo = (...args) => execFileSync('xdotool', args);
let apps;
// What each application should hold by now: texts only ever add up.
const expected = {};
let counter = 0;
const nextText = (what) => `Dictated ${what} number ${++counter}.`;

const explain = (body) => async () => {
  try {
    await body();
  } catch (e) {
    const log = await d.pillLog().catch(() => 'unavailable');
    const texts = Array.isArray(log) ? log.filter((x) => typeof x.text === 'string').map((x) => x.text) : log;
    throw new Error(`${e.message}\n  pill: ${JSON.stringify(texts)}`, { cause: e });
  }
};

before(async () => {
  await d.start();
  await d.signIn('realapps@example.com', 'correct horse battery');
  await d.closeMainWindow();
  apps = makeApps(d.dir);
  for (const app of Object.values(apps)) {
    await app.start();
    expected[app.name] = '';
  }
});
after(async () => {
  execFileSync('setxkbmap', ['us']);
  for (const app of Object.values(apps ?? {})) app.stop();
  await d.stop();
});

const INSERTED = 'Inserted ✓';
const COPIED = 'Copied — press Ctrl+V';

// Each dictation's text is the service's fixed answer, not a queued one: a
// dictation that sends nothing (the microphone opened too late on a busy
// machine) then fails alone, instead of leaving its text to the next one.
const answerWith = (text) => standin.transcript(text);

// One dictation with the real shortcut held, into the focused application;
// the pill must end on `pill`.
async function dictate(app, text, { holdMs = 1500, pill = INSERTED } = {}) {
  await app.focus();
  await answerWith(text);
  await d.clearPillLog();
  await d.hold(DEFAULT_SHORTCUT, holdMs);
  const shown = await d.waitForPillText(/^(Inserted ✓|Copied — press Ctrl\+V)$/, 20000);
  if (pill === INSERTED) expected[app.name] += text;
  assert.equal(shown.text, pill, `the pill after dictating into ${app.name}`);
}

// A helper of the build's tests (tests/platform), started with its standard
// input open (closing it ends the helper), once it printed `ready`.
const helpers = join(dirname(dirname(programPath)), 'tests/platform');
async function startHelper(name, args, ready) {
  const child = spawn(join(helpers, name), args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of waiting.splice(0)) w();
  });
  const seen = (word) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${name}: no "${word}" (saw ${JSON.stringify(lines)})`)), limit(15000));
      const check = () => {
        if (lines.includes(word)) {
          clearTimeout(timer);
          resolve();
        } else waiting.push(check);
      };
      check();
    });
  await seen(ready);
  return { lines, seen, stop: () => child.stdin.end() };
}

// Polls `fn` until it holds, failing with `what` past the deadline.
async function until(fn, what, timeoutMs = 15000) {
  const deadline = Date.now() + limit(timeoutMs);
  while (!(await fn())) {
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms`);
    await sleep(100);
  }
}

// Targets that ask the owner to do something, or only mean something for one
// request: compared as listed, never read.
const REQUEST_ONLY = new Set(['TARGETS', 'TIMESTAMP', 'MULTIPLE', 'SAVE_TARGETS', 'DELETE', 'INSERT_SELECTION', 'INSERT_PROPERTY']);
// Every target a selection offers, with each one's bytes (base64).
function selectionForms(selection = 'clipboard') {
  const xclip = (...args) => execFileSync('xclip', ['-selection', selection, '-o', ...args], { timeout: 5000, stdio: ['ignore', 'pipe', 'ignore'] });
  let targets;
  try {
    targets = xclip('-t', 'TARGETS').toString('utf8').split('\n').filter(Boolean);
  } catch {
    return null;
  }
  const bytes = {};
  for (const target of targets) {
    if (REQUEST_ONLY.has(target)) continue;
    try {
      bytes[target] = xclip('-t', target).toString('base64');
    } catch {
      bytes[target] = 'refused';
    }
  }
  return { targets, bytes };
}

// Another application holding several forms at once, each from a file.
async function formsOwner(forms, selection = 'clipboard') {
  const args = [selection];
  for (const [target, bytes] of Object.entries(forms)) {
    const file = join(d.dir, `form-${args.length}`);
    writeFileSync(file, bytes);
    args.push(target, file);
  }
  return startHelper('clipboard_forms_owner', args, 'ready');
}

const capsLockOn = () => /Caps Lock:\s+on/.test(execFileSync('xset', ['q'], { encoding: 'utf8' }));
async function setCapsLock(on) {
  if (capsLockOn() !== on) execFileSync('xdotool', ['key', 'Caps_Lock']);
  assert.equal(capsLockOn(), on, 'Caps Lock as the test set it');
}

async function arrived(app) {
  const want = expected[app.name];
  const seen = await app.text(want);
  // Later tests go on from what the application really holds.
  expected[app.name] = seen;
  assert.equal(seen, want, `${app.name} holds what was dictated`);
}

// paste_text as the pill page calls it, several at once.
function pasteAll(texts) {
  return d.pill.evaluate(
    `Promise.all(${JSON.stringify(texts)}.map((text) => window.__SOLVARI_BRIDGE__.invoke('paste_text', { text }).catch((e) => 'rejected: ' + e)))`,
  );
}

for (const name of ['mousepad', 'featherpad', 'chromium', 'xterm', 'lxterminal', 'emacs', 'gvim']) {
  describe(`dictation into ${name}`, { concurrency: 1 }, () => {
    it('the text arrives whole and a text on the clipboard comes back', explain(async () => {
      const app = apps[name];
      const owner = clipboardOwner('text', `held before ${name}`);
      await sleep(200);
      try {
        await dictate(app, nextText(name));
        await d.waitForPillHidden(6000);
        await arrived(app);
        assert.equal(clipboardText(), `held before ${name}`);
      } finally {
        owner.kill();
      }
    }));

    it('an image on the clipboard comes back', explain(async () => {
      const app = apps[name];
      const image = makeImage(d.dir);
      const owner = clipboardOwner('image', image);
      await sleep(200);
      try {
        await dictate(app, nextText(name));
        await d.waitForPillHidden(6000);
        await arrived(app);
        assert.deepEqual(clipboardImage(d.dir), rgbaOf(image));
      } finally {
        owner.kill();
      }
    }));
  });
}

describe('terminals with Caps Lock on', { concurrency: 1 }, () => {
  for (const name of ['sakura', 'st']) {
    it(`${name}: the text arrives`, explain(async () => {
      const app = apps[name];
      await setCapsLock(true);
      try {
        await dictate(app, nextText(`${name} caps`));
        await d.waitForPillHidden(6000);
        assert.equal(capsLockOn(), true, 'Caps Lock is set again after the paste');
      } finally {
        await setCapsLock(false);
      }
      await arrived(app);
    }));
  }
});

describe('where the keys paste nothing', { concurrency: 1 }, () => {
  // A window without a text field takes nothing: the text must wait on the
  // clipboard for the user, and the pill must say so.
  async function dictateNowhere() {
    const owner = clipboardOwner('text', 'held before nowhere');
    await sleep(200);
    try {
      const text = nextText('nowhere');
      await dictate(apps.xmessage, text, { pill: COPIED });
      assert.equal(clipboardText(), text);
    } finally {
      owner.kill();
    }
  }

  it('a window without a text field: the text is on the clipboard, "Copied — press Ctrl+V"', explain(dictateNowhere));

  it('the same while a clipboard manager takes every new text; an editor still gets it and the clipboard back', explain(async () => {
    const manager = await startHelper('clipboard_manager', [], 'ready');
    try {
      await dictateNowhere();
      const reads = manager.lines.length;
      const owner = clipboardOwner('text', 'held before the manager');
      await sleep(200);
      try {
        await dictate(apps.mousepad, nextText('managed'));
        await d.waitForPillHidden(6000);
        await arrived(apps.mousepad);
        assert.equal(clipboardText(), 'held before the manager');
      } finally {
        owner.kill();
      }
      assert.ok(manager.lines.length > reads, 'the manager took the new texts');
    } finally {
      manager.stop();
    }
  }));
});

describe('paste under pressure', { concurrency: 1 }, () => {
  // The other application claims the clipboard over and over; the paste's
  // claim to put the old content back is then ignored, or taken from it again
  // right after (the taker loses the clipboard to it), or the program asks
  // the taker while checking what it put back (a text it wrote itself) and
  // the taker refuses. Now and then the restore lands after the claims, so
  // dictations go on until one restore met them.
  // Each one must say "Inserted ✓" and leave the clipboard to the new owner.
  it('a clipboard taken over before it is put back: "Inserted ✓", and the text is not copied again', explain(async () => {
    const tries = 25;
    for (let attempt = 1; ; attempt++) {
      await d.clearTyped();
      const owner = clipboardOwner('text', 'the user’s own words');
      await sleep(200);
      const taker = await startHelper('clipboard_taker', [d.output], 'watching');
      let refused;
      try {
        const text = `Taken over before the restore, try ${attempt}.`;
        await answerWith(text);
        await d.clearPillLog();
        await d.hold(DEFAULT_SHORTCUT, 1500);
        const shown = await d.waitForPillText(/^(Inserted ✓|Copied — press Ctrl\+V)$/, 20000);
        await taker.seen('claimed');
        assert.equal(shown.text, INSERTED, `try ${attempt}: ${JSON.stringify(taker.lines)}`);
        await d.waitForTyped(text);
        await d.waitForPillHidden(6000);
        await taker.seen('holding');
        // No copy of the text replaced the new owner's.
        assert.equal(clipboardText(), 'taken over');
        assert.equal(d.typed(), text);
        refused = taker.lines.includes(`saw ${text}`) && taker.lines.some((line) => /^(refused|lost) [1-9]/.test(line));
      } finally {
        taker.stop();
        owner.kill();
      }
      if (refused) break;
      assert.ok(attempt < tries, `the paste put the clipboard back each time in ${tries} tries`);
    }
  }));

  it('a stop key held 3 s past the answer: the text still arrives', explain(async () => {
    const app = apps.mousepad;
    const text = nextText('held stop');
    await app.focus();
    await answerWith(text);
    await d.clearPillLog();
    await d.tap(DEFAULT_SHORTCUT);
    await d.waitForPillText(/^Listening/);
    await sleep(1200);
    d.keydown(DEFAULT_SHORTCUT);
    try {
      await d.waitForPillText(/^(Inserted ✓|Copied — press Ctrl\+V)$/, 20000);
      await sleep(3000);
    } finally {
      d.keyup(DEFAULT_SHORTCUT);
    }
    expected.mousepad += text;
    await arrived(app);
  }));

  for (const layout of ['ru', 'gr', 'il']) {
    it(`under the ${layout} layout the text arrives in the GTK and the Qt editor`, explain(async () => {
      for (const app of [apps.mousepad, apps.featherpad]) {
        execFileSync('setxkbmap', [layout]);
        try {
          await dictate(app, nextText(`${layout} ${app.name}`));
          await d.waitForPillHidden(6000);
        } finally {
          execFileSync('setxkbmap', ['us']);
        }
        await arrived(app);
      }
    }));
  }

  it('Escape with Ctrl+Shift+Space still held pastes nothing and hides the pill', explain(async () => {
    const app = apps.mousepad;
    await app.focus();
    const uploads = (await standin.received()).uploads.length;
    await d.clearPillLog();
    d.keydown(DEFAULT_SHORTCUT);
    try {
      await d.waitForPillText(/^Listening/);
      await sleep(800);
      // Control and Shift are still down when Escape goes.
      d.tap('Escape');
      await d.waitForPillHidden(5000);
    } finally {
      d.keyup(DEFAULT_SHORTCUT);
    }
    await sleep(1500);
    assert.equal((await standin.received()).uploads.length, uploads);
    await arrived(app);
  }));

  for (const count of [2, 5, 20]) {
    it(`${count} overlapping pastes arrive once each, in order, and the clipboard is as before`, explain(async () => {
      const app = apps.mousepad;
      await app.focus();
      const owner = clipboardOwner('text', 'the user’s own words');
      await sleep(200);
      try {
        const texts = Array.from({ length: count }, (_, i) => `[${i}]`);
        const answers = await pasteAll(texts);
        assert.deepEqual(answers, texts.map(() => 'pasted'));
        expected.mousepad += texts.join('');
        await arrived(app);
        assert.equal(clipboardText(), 'the user’s own words');
      } finally {
        owner.kill();
      }
    }));
  }

  it('a leading byte-order mark and a 100 kB text arrive byte for byte', explain(async () => {
    const app = apps.chromium;
    await app.focus();
    const big = Array.from({ length: 100 * 1024 / 32 }, (_, i) => `line ${String(i).padStart(5, '0')} ünïcödé ✓ ok `.slice(0, 32)).join('');
    for (const text of ['\uFEFFmarked text', big]) {
      assert.deepEqual(await pasteAll([text]), ['pasted']);
      expected.chromium += text;
      await arrived(app);
    }
  }));

  it('a short soak: pastes over text, image and empty clipboards all arrive and all restore', explain(async () => {
    const count = 15;
    const r = await soak(d, apps.mousepad, { count, before: expected.mousepad });
    // Later tests go on from what the editor holds.
    expected.mousepad = r.text;
    assert.deepEqual(
      { arrived: r.arrived, restored: r.restored, failuresAsSuccess: r.failuresAsSuccess },
      { arrived: count, restored: count, failuresAsSuccess: 0 },
    );
  }));
});

describe('every form of the clipboard comes back', { concurrency: 1 }, () => {
  // What a file manager, an HTML editor and a browser put on the clipboard.
  const contents = {
    'a copied file': async () =>
      formsOwner({ 'text/uri-list': 'file:///etc/hostname\r\n', 'x-special/gnome-copied-files': 'copy\nfile:///etc/hostname' }),
    'an HTML-only clipboard': async () => formsOwner({ 'text/html': '<p>only <b>HTML</b> here</p>' }),
    'a rich copy from Chromium': async () => {
      const browser = apps.chromium;
      await browser.focus();
      await browser.page.evaluate(`(() => {
        let rich = document.getElementById('rich');
        if (!rich) {
          rich = document.createElement('div');
          rich.id = 'rich';
          rich.innerHTML = '<h2>Heading</h2><p>Some <b>bold</b> and <a href="https://example.com/">a link</a>.</p>';
          document.body.appendChild(rich);
        }
        const range = document.createRange();
        range.selectNodeContents(rich);
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        return true;
      })()`);
      execFileSync('xdotool', ['key', '--clearmodifiers', 'ctrl+c']);
      await until(() => selectionForms()?.targets.includes('text/html'), 'Chromium copied');
      // The later tests paste into the page's text field.
      return { stop: () => browser.page.evaluate(`(getSelection().removeAllRanges(), document.getElementById('rich').remove(), true)`) };
    },
  };
  for (const [what, make] of Object.entries(contents)) {
    for (const name of ['mousepad', 'xterm']) {
      it(`${what}, after a dictation into ${name}: the same targets with the same bytes`, explain(async () => {
        const owner = await make();
        try {
          const before = selectionForms();
          assert.ok(before && before.targets.length > 1, `the clipboard offers forms: ${JSON.stringify(before)}`);
          await dictate(apps[name], nextText(`${name} forms`));
          await d.waitForPillHidden(6000);
          await arrived(apps[name]);
          assert.deepEqual(selectionForms(), before);
        } finally {
          await owner.stop();
        }
      }));
    }
  }
});

describe('a clipboard manager that copies the primary selection to the clipboard', { concurrency: 1 }, () => {
  let session;
  before(async () => {
    // The manager's settings live in xfconf, reached over a session bus of
    // the suite's own.
    const home = join(d.dir, 'clipman');
    mkdirSync(join(home, 'run'), { recursive: true, mode: 0o700 });
    const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_RUNTIME_DIR: join(home, 'run'), XDG_CACHE_HOME: join(home, 'cache') };
    const bus = execFileSync('dbus-launch', ['--sh-syntax'], { env, encoding: 'utf8' });
    env.DBUS_SESSION_BUS_ADDRESS = /DBUS_SESSION_BUS_ADDRESS='([^']+)'/.exec(bus)[1];
    const busPid = Number(/DBUS_SESSION_BUS_PID=(\d+)/.exec(bus)[1]);
    execFileSync('xfconf-query', ['-c', 'xfce4-panel', '-p', '/plugins/clipman/settings/add-primary-clipboard', '-n', '-t', 'bool', '-s', 'true'], { env });
    const manager = spawn('xfce4-clipman', [], { env, stdio: 'ignore' });
    session = { busPid, manager, env };
    // Running and syncing: a new primary selection reaches the clipboard.
    // The manager hears only of changes made once it is up, so the probe is
    // selected anew until one arrives.
    const probe = clipboardOwner('text', 'not yet synced');
    await until(() => clipboardText() === 'not yet synced', 'the clipboard holds the probe');
    let selected;
    let tries = 0;
    try {
      await until(async () => {
        const text = `the probe selection ${++tries}`;
        selected?.kill();
        selected = spawn('xclip', ['-quiet', '-selection', 'primary', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
        selected.stdin.end(text);
        for (let i = 0; i < 20; i++) {
          await sleep(100);
          if (clipboardText() === text) return true;
        }
        return false;
      }, 'the manager copies the primary selection', 90000);
    } finally {
      selected?.kill();
      probe.kill();
    }
  });
  after(() => {
    session?.manager.kill();
    if (session?.busPid) process.kill(session.busPid);
  });

  it('ten dictations into xterm leave the user\'s clipboard as it was, 10 of 10', explain(async () => {
    // An older mouse selection, then what the user copied since.
    const selected = spawn('xclip', ['-quiet', '-selection', 'primary', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    selected.stdin.end('an older mouse selection');
    await until(() => clipboardText() === 'an older mouse selection', 'the manager copied the selection');
    const owner = await formsOwner({ UTF8_STRING: 'what the user copied', 'text/html': '<b>what the user copied</b>' });
    try {
      const before = selectionForms();
      let kept = 0;
      for (let i = 0; i < 10; i++) {
        await dictate(apps.xterm, nextText('xterm managed'));
        await d.waitForPillHidden(6000);
        // The fault this guards against stayed: wait for the right content,
        // and then for a while with nothing else.
        const same = () => JSON.stringify(selectionForms()) === JSON.stringify(before);
        await until(same, 'the clipboard as before', 5000).catch(() => {});
        await sleep(1000);
        if (same()) kept++;
      }
      await arrived(apps.xterm);
      assert.equal(kept, 10, `kept in ${kept} of 10: ${JSON.stringify(selectionForms())}`);
    } finally {
      owner.stop();
      selected.kill();
    }
  }));
});

describe('the paste keys where the current group has no Latin letters', { concurrency: 1 }, () => {
  const group = (n) => execFileSync(join(helpers, 'x11_keyboard_group'), [String(n)]);
  // Each with what its first group has at V's place.
  const layouts = {
    ua: [() => execFileSync('setxkbmap', ['ua']), 'м'],
    th: [() => execFileSync('setxkbmap', ['th']), 'อ'],
    'us+ru with the Russian group active': [
      () => {
        execFileSync('setxkbmap', ['us,ru']);
        group(1);
      },
      'v',
    ],
  };
  // Chromium reads a newly loaded layout when it gets to it, and takes keys
  // that come meanwhile as nothing: the dictation waits until it has.
  const layoutRead = (atV) =>
    until(
      async () => (await apps.chromium.page.evaluate(`navigator.keyboard.getLayoutMap().then((m) => m.get('KeyV'))`)) === atV,
      'Chromium reads the layout',
    );
  // Every application here reads Ctrl+V (the terminals Ctrl+Shift+V) in
  // the group the keys are sent in, and Chromium by the key at V's place:
  // the keys go at that place, in a group that has v there. xterm's
  // Shift+Insert needs no letter.
  for (const [layout, [set, atV]] of Object.entries(layouts)) {
    for (const name of ['mousepad', 'featherpad', 'chromium', 'xterm', 'lxterminal', 'sakura', 'st', 'kitty']) {
      it(`${name} under ${layout}: the text arrives whole`, explain(async () => {
        const app = apps[name];
        const text = nextText(`${name} ${layout}`);
        set();
        let shown;
        try {
          if (name === 'chromium') await layoutRead(atV);
          await app.focus();
          await answerWith(text);
          await d.clearPillLog();
          await d.hold(DEFAULT_SHORTCUT, 1500);
          shown = await d.waitForPillText(/^(Inserted ✓|Copied — press Ctrl\+V)$/, 20000);
          await d.waitForPillHidden(6000);
        } finally {
          execFileSync('setxkbmap', ['us']);
        }
        if (shown.text === INSERTED) expected[name] += text;
        await arrived(app);
        assert.equal(shown.text, INSERTED, `${name} under ${layout}`);
      }));
    }
  }
});

describe('keys the user still holds when the paste goes', { concurrency: 1 }, () => {
  // The shortcut let go key by key, as people do: the paste's keys must be
  // the application's paste keys alone, and urxvt must not be left in the
  // picture mode its Ctrl+Shift alone starts.
  const orders = {
    'Space first, Ctrl+Shift 100 ms later': async () => {
      xdo('keyup', 'space');
      await sleep(100);
      xdo('keyup', 'ctrl+shift');
      return () => {};
    },
    'Ctrl+Shift first, Space last': async () => {
      xdo('keyup', 'ctrl+shift');
      xdo('keyup', 'space');
      return () => {};
    },
    'Space and Shift, Ctrl kept down until the pill answers': async () => {
      xdo('keyup', 'space');
      xdo('keyup', 'shift');
      return () => xdo('keyup', 'ctrl');
    },
  };
  const cases = [
    ['urxvt', 'Space first, Ctrl+Shift 100 ms later'],
    ['urxvt', 'Ctrl+Shift first, Space last'],
    ['urxvt', 'Space and Shift, Ctrl kept down until the pill answers'],
    ['gvim', 'Space and Shift, Ctrl kept down until the pill answers'],
    ['emacs', 'Space and Shift, Ctrl kept down until the pill answers'],
  ];
  for (const [name, order] of cases) {
    it(`${name}, ${order}: the text arrives with nothing else`, explain(async () => {
      const app = apps[name];
      const text = nextText(`${name} held`);
      await app.focus();
      await answerWith(text);
      await d.clearPillLog();
      d.keydown(DEFAULT_SHORTCUT);
      let shown;
      let letGo = () => {};
      try {
        await d.waitForPillText(/^Listening/);
        await sleep(1200);
        letGo = await orders[order]();
        shown = await d.waitForPillText(/^(Inserted ✓|Copied — press Ctrl\+V)$/, 20000);
      } finally {
        letGo();
        xdo('keyup', 'ctrl+shift+space');
      }
      await d.waitForPillHidden(6000);
      if (shown.text === INSERTED) expected[name] += text;
      await arrived(app);
      assert.equal(shown.text, INSERTED);
    }));
  }
});

// diodon with both selections synced and the clipboard kept, set through
// its settings as a user does, on a session bus of the suite's own.
describe('a clipboard manager that syncs the selections and takes new texts over', { concurrency: 1 }, () => {
  let session;
  const primaryText = () => {
    try {
      return execFileSync('xclip', ['-selection', 'primary', '-o'], { encoding: 'utf8', timeout: 5000, stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
      return null;
    }
  };
  const selections = () => ({ clipboard: selectionForms(), primary: primaryText() });
  // The dictation, then both selections as they were once the manager is done.
  async function keepsSelections(name, text) {
    const before = selections();
    await dictate(apps[name], text);
    await d.waitForPillHidden(6000);
    await arrived(apps[name]);
    const same = () => JSON.stringify(selections()) === JSON.stringify(before);
    await until(same, 'the selections as before', 5000).catch(() => {});
    assert.deepEqual(selections(), before);
    return before;
  }
  const select = (text) => {
    const child = spawn('xclip', ['-quiet', '-selection', 'primary', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
    child.stdin.end(text);
    return child;
  };
  before(async () => {
    const home = join(d.dir, 'diodon');
    mkdirSync(join(home, 'run'), { recursive: true, mode: 0o700 });
    const env = {
      ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'),
      XDG_RUNTIME_DIR: join(home, 'run'), XDG_CACHE_HOME: join(home, 'cache'), GSETTINGS_BACKEND: 'keyfile',
    };
    const bus = execFileSync('dbus-launch', ['--sh-syntax'], { env, encoding: 'utf8' });
    env.DBUS_SESSION_BUS_ADDRESS = /DBUS_SESSION_BUS_ADDRESS='([^']+)'/.exec(bus)[1];
    const busPid = Number(/DBUS_SESSION_BUS_PID=(\d+)/.exec(bus)[1]);
    for (const key of ['use-primary', 'synchronize-clipboards', 'keep-clipboard-content'])
      execFileSync('gsettings', ['set', 'net.launchpad.Diodon.clipboard', key, 'true'], { env });
    const manager = spawn('diodon', [], { env, stdio: 'ignore' });
    session = { busPid, manager };
    // Running and syncing: a new selection reaches the clipboard.
    let selected;
    let tries = 0;
    try {
      await until(async () => {
        const text = `the diodon probe ${++tries}`;
        selected?.kill();
        selected = select(text);
        for (let i = 0; i < 20; i++) {
          await sleep(100);
          if (clipboardText() === text) return true;
        }
        return false;
      }, 'diodon copies the primary selection', 90000);
    } finally {
      selected?.kill();
    }
  });
  after(() => {
    session?.manager.kill();
    if (session?.busPid) process.kill(session.busPid);
  });

  for (const name of ['xterm', 'urxvt', 'gvim', 'emacs', 'mousepad']) {
    it(`${name}: the text arrives once, "Inserted ✓", and both selections are as before`, explain(async () => {
      const selected = select(`selected before ${name}`);
      await until(() => clipboardText() === `selected before ${name}`, 'diodon synced the selection');
      try {
        await keepsSelections(name, nextText(`${name} diodon`));
      } finally {
        selected.kill();
      }
    }));
  }

  const contents = {
    'a copied file': { 'text/uri-list': 'file:///etc/hostname\r\n', 'x-special/gnome-copied-files': 'copy\nfile:///etc/hostname' },
    'an HTML-only clipboard': { 'text/html': '<p>only <b>HTML</b> here</p>' },
  };
  for (const [what, forms] of Object.entries(contents)) {
    for (const name of ['xterm', 'mousepad']) {
      it(`${what}, after a dictation into ${name}: the same targets and bytes, the same selection`, explain(async () => {
        const selected = select(`selected before ${what} in ${name}`);
        await until(() => clipboardText() === `selected before ${what} in ${name}`, 'diodon synced the selection');
        const owner = await formsOwner(forms);
        try {
          const before = await keepsSelections(name, nextText(`${name} diodon forms`));
          assert.ok(before.clipboard?.targets.length > 1, JSON.stringify(before));
        } finally {
          await owner.stop();
          selected.kill();
        }
      }));
    }
  }

  // Last: the program is gone afterwards.
  it('SIGTERM after a paste: the program quits as its Quit does, and the clipboard stays', explain(async () => {
    const owner = clipboardOwner('text', 'copied before quitting');
    await until(() => clipboardText() === 'copied before quitting', 'the clipboard holds the copy');
    await dictate(apps.mousepad, nextText('before quitting'));
    await d.waitForPillHidden(6000);
    await arrived(apps.mousepad);
    // The program owns what it put back once the copying program is gone.
    owner.kill();
    await until(() => clipboardText() === 'copied before quitting', 'the clipboard kept');
    const ended = new Promise((resolve) => d.program.once('exit', (code, signal) => resolve({ code, signal })));
    d.program.kill('SIGTERM');
    assert.deepEqual(await ended, { code: 0, signal: null });
    await until(() => clipboardText() === 'copied before quitting', 'the clipboard kept after the quit', 5000);
  }));
});
