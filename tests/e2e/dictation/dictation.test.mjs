// Dictation from another application through the pill, end to end: real
// program, real X keyboard, the stand-in service, a fake microphone playing
// a spoken sentence, and a target application that receives the paste.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { sleep } from '../lib/cdp.mjs';
import { SENTENCE, wordErrors } from '../lib/speech.mjs';
import {
  DEFAULT_SHORTCUT,
  Dictation,
  STANDIN_TEXT,
  clipboardImage,
  clipboardOwner,
  clipboardTargets,
  clipboardText,
  makeImage,
  rgbaOf,
  standin,
  xdotool,
} from './harness.mjs';
import { treeMemory } from '../lib/memory.mjs';

const LISTENING = /^Listening \d+:\d\d · release or tap to finish$/;
const texts = (log) => log.filter((e) => typeof e.text === 'string').map((e) => e.text);
// Consecutive repeats folded: the listening text is rendered four times a second.
const steps = (log) =>
  texts(log)
    .map((t) => (LISTENING.test(t) ? 'listening' : t))
    .filter((t, i, all) => i === 0 || all[i - 1] !== t);

const d = new Dictation();

// A failure also tells what the pill showed and what the target holds.
const explain = (body) => async () => {
  try {
    await body();
  } catch (e) {
    const log = await d.pillLog().catch(() => 'unavailable');
    throw new Error(`${e.message}\n  pill: ${JSON.stringify(log)}\n  target: ${JSON.stringify(d.typed())}`, { cause: e });
  }
};

before(async () => {
  await d.start();
});
after(async () => {
  await d.stop();
});

async function dictateHeld(accelerator = DEFAULT_SHORTCUT, ms = 2000) {
  await d.clearTyped();
  await d.clearPillLog();
  await d.hold(accelerator, ms);
}

describe('dictation through the pill', { concurrency: 1 }, () => {
  it('without a sign-in asks for one and brings the main window up', explain(async () => {
    await d.closeMainWindow();
    await d.main.waitFor(`document.visibilityState === 'hidden'`, 5000);
    await d.focusTarget();
    await d.clearPillLog();
    await d.hold(DEFAULT_SHORTCUT, 400);
    await d.waitForPillText(/^Sign in to Solvari first$/);
    assert.equal(await d.pillVisible(), true);
    await d.main.waitFor(`document.visibilityState === 'visible'`, 5000);
    await d.waitForPillHidden(6000);
    assert.equal(d.typed(), '');
  }));

  it('signs in through the main window', explain(async () => {
    await d.signIn('dictation@example.com', 'correct horse battery');
  }));

  it('held for 2 s types the transcript and puts a text back on the clipboard', explain(async () => {
    const owner = clipboardOwner('text', 'what was there before');
    await sleep(200);
    await dictateHeld();
    await d.waitForTyped(STANDIN_TEXT);
    await d.waitForPillHidden(5000);
    assert.deepEqual(steps(await d.pillLog()), ['listening', 'Working…', 'Inserted ✓']);
    assert.equal(clipboardText(), 'what was there before');
    owner.kill();
    const { uploads } = await standin.received();
    assert.match(uploads.at(-1).audio_type, /^audio\/webm/);
  }));

  it('puts an image back on the clipboard', explain(async () => {
    const image = makeImage(d.dir);
    const owner = clipboardOwner('image', image);
    await sleep(200);
    await dictateHeld();
    await d.waitForTyped(STANDIN_TEXT);
    await d.waitForPillHidden(5000);
    assert.deepEqual(clipboardImage(d.dir), rgbaOf(image));
    owner.kill();
  }));

  it('leaves an empty clipboard empty', explain(async () => {
    const owner = clipboardOwner('text', 'soon gone');
    await sleep(200);
    owner.kill(); // the owner leaves: nothing is on the clipboard any more
    await sleep(200);
    assert.equal(clipboardText(), null);
    await dictateHeld();
    await d.waitForTyped(STANDIN_TEXT);
    await d.waitForPillHidden(5000);
    assert.equal(clipboardText(), null);
    assert.deepEqual(clipboardTargets().filter((t) => /text|STRING|image/i.test(t)), []);
  }));

  it('brings the application that had the focus back before pasting', explain(async () => {
    await d.clearTyped();
    const main = await d.waitForWindow('Solvari');
    d.keydown(DEFAULT_SHORTCUT);
    await sleep(600);
    xdotool('windowactivate', '--sync', main);
    await sleep(900);
    d.keyup(DEFAULT_SHORTCUT);
    await d.waitForTyped(STANDIN_TEXT);
    await d.waitForPillHidden(5000);
  }));

  it('tap, speak, tap again', explain(async () => {
    await d.clearTyped();
    await d.clearPillLog();
    await d.tap(DEFAULT_SHORTCUT);
    await d.waitForPillText(LISTENING);
    await sleep(2000);
    assert.equal(texts(await d.pillLog()).includes('Working…'), false);
    await d.tap(DEFAULT_SHORTCUT);
    await d.waitForTyped(STANDIN_TEXT);
    await d.waitForPillHidden(5000);
    assert.deepEqual(steps(await d.pillLog()), ['listening', 'Working…', 'Inserted ✓']);
  }));

  it('Escape while recording pastes nothing and hides the pill', explain(async () => {
    await d.clearTyped();
    await d.clearPillLog();
    const before = (await standin.received()).uploads.length;
    await d.tap(DEFAULT_SHORTCUT);
    await d.waitForPillText(LISTENING);
    await sleep(1000);
    await d.tap('Escape');
    await d.waitForPillHidden(3000);
    await sleep(1500);
    assert.equal(d.typed(), '');
    assert.equal((await standin.received()).uploads.length, before);
  }));

  it('Escape during "Working…" pastes nothing and hides the pill', explain(async () => {
    await standin.latency('transcribe', 3000);
    try {
      await dictateHeld(DEFAULT_SHORTCUT, 1500);
      await d.waitForPillText(/^Working…$/);
      await d.tap('Escape');
      await d.waitForPillHidden(2000);
      await sleep(3500); // the service's answer arrives and is dropped
      assert.equal(d.typed(), '');
      assert.equal(texts(await d.pillLog()).includes('Inserted ✓'), false);
    } finally {
      await standin.latency('transcribe', 0);
    }
  }));

  it('shows a service error with its text', explain(async () => {
    await standin.queue({ error: 'stt_failed', status: 502, message: 'engine down' });
    await dictateHeld(DEFAULT_SHORTCUT, 1200);
    await d.waitForPillText(/^Speech recognition failed\. Please try again\.( \(Ref: .*\))?$/);
    await d.waitForPillHidden(6000);
    assert.equal(d.typed(), '');
  }));

  it('says "No speech detected" for an empty transcript', explain(async () => {
    await standin.queue({ text: '' });
    await dictateHeld(DEFAULT_SHORTCUT, 1200);
    await d.waitForPillText(/^No speech detected$/);
    await d.waitForPillHidden(6000);
    assert.equal(d.typed(), '');
  }));

  it('types the spoken words the local recogniser heard', explain(async () => {
    await standin.transcript(null);
    try {
      // Long enough for the whole sentence the microphone plays.
      await dictateHeld(DEFAULT_SHORTCUT, 4500);
      const deadline = Date.now() + 60000;
      while (d.typed() === '' && Date.now() < deadline) await sleep(100);
      await d.waitForPillHidden(10000);
      assert.ok(wordErrors(d.typed(), SENTENCE) <= 1, `heard ${JSON.stringify(d.typed())}`);
      // Cleaned: a capital first letter and a final full stop, whatever the first word was heard as.
      assert.match(d.typed(), /^[A-Z].*\.$/);
    } finally {
      await standin.transcript(STANDIN_TEXT);
    }
  }));

  it('takes a new shortcut chosen in the main window', explain(async () => {
    assert.deepEqual(await d.chooseShortcut('F8'), { accelerator: 'F8', ok: true });
    await dictateHeld('F8', 1500);
    await d.waitForTyped(STANDIN_TEXT);
    await d.waitForPillHidden(5000);
  }));

  it('answers taken for a shortcut another application holds, and the old one keeps working', explain(async () => {
    const release = await d.holdElsewhere('Alt+Shift+D');
    try {
      assert.deepEqual(await d.chooseShortcut('Alt+Shift+D'), { accelerator: 'Alt+Shift+D', ok: false, reason: 'taken' });
      await dictateHeld('F8', 1500);
      await d.waitForTyped(STANDIN_TEXT);
      await d.waitForPillHidden(5000);
    } finally {
      release();
    }
  }));

  // Each recording used to leave about 0.85 MiB behind in the pill's
  // renderer, so ten of them grew the program by some 9 MiB. Both readings
  // are taken at the same point of a dictation, the pill just hidden.
  it('ten dictations in a row leave the program as big as it was', explain(async () => {
    const dictate = async () => {
      await dictateHeld('F8', 1200);
      await d.waitForTyped(STANDIN_TEXT);
      await d.waitForPillHidden(5000);
    };
    await dictate();
    const before = treeMemory(d.program.pid);
    for (let i = 0; i < 10; i++) await dictate();
    const after = treeMemory(d.program.pid);
    const grown = (after.dirty - before.dirty) / 1024;
    const perProcess = after.rows.map((r) => `${r.kind} ${((r.dirty - (before.rows.find((b) => b.pid === r.pid)?.dirty ?? 0)) / 1024).toFixed(1)}`);
    assert.ok(grown < 4, `grew ${grown.toFixed(1)} MiB in 10 dictations: ${perProcess.join(', ')}`);
    // The engine would keep the timings of the pill's last 250 requests, two
    // or three a dictation, each with its native objects behind it.
    assert.equal(await d.pill.evaluate(`performance.getEntriesByType('resource').length`), 0);
  }));
});
