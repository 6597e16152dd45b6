// Dictation into applications nobody on this project wrote: a GTK and a Qt
// editor, Chromium, and two terminal emulators. Each text is read back from
// the application itself; the clipboard must hold afterwards what it held
// before. Also: a stop key held past the answer, keyboard layouts without
// Latin letters, Escape with the shortcut's modifiers down, overlapping
// pastes, and texts that must arrive byte for byte.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { sleep } from '../lib/cdp.mjs';
import {
  DEFAULT_SHORTCUT,
  Dictation,
  clipboardImage,
  clipboardOwner,
  clipboardText,
  makeImage,
  rgbaOf,
  standin,
} from '../dictation/harness.mjs';
import { makeApps } from './apps.mjs';
import { soak } from './soak.mjs';

const d = new Dictation();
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

// One dictation with the real shortcut held, into the focused application.
async function dictate(app, text, { holdMs = 1500 } = {}) {
  await app.focus();
  await standin.queue({ text });
  await d.clearPillLog();
  await d.hold(DEFAULT_SHORTCUT, holdMs);
  await d.waitForPillText(/^(Inserted ✓|Copied — press Ctrl\+V)$/, 20000);
  expected[app.name] += text;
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

for (const name of ['mousepad', 'featherpad', 'chromium', 'xterm', 'lxterminal']) {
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

describe('paste under pressure', { concurrency: 1 }, () => {
  it('a stop key held 3 s past the answer: the text still arrives', explain(async () => {
    const app = apps.mousepad;
    const text = nextText('held stop');
    await app.focus();
    await standin.queue({ text });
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
    assert.deepEqual(
      { arrived: r.arrived, restored: r.restored, failuresAsSuccess: r.failuresAsSuccess },
      { arrived: count, restored: count, failuresAsSuccess: 0 },
    );
  }));
});
