// The main window in the program against the stand-in behind a fault front:
// a press on the Record screen at the weekly limit while the service is slow
// to say whether words are left, and History when the window comes back.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { sleep } from '../lib/cdp.mjs';
import { limit } from '../lib/limits.mjs';
import { DEFAULT_SHORTCUT, Dictation, STANDIN_TEXT, standin, xdotool } from './harness.mjs';

const EMAIL = 'main-window@example.com';
const PASSWORD = 'correct horse battery';
const USAGE = 'GET /v1/usage';
const FULL = { words_used: 2000, word_limit: 2000 };

const d = new Dictation();

async function waitUntil(what, check, timeoutMs = 30000) {
  const deadline = Date.now() + limit(timeoutMs);
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`never: ${what}`);
    await sleep(100);
  }
}

// Counts, in the main window's page, each opening of the microphone and each
// usage answer read in full.
const WATCH = `(() => {
  if (window.__watch) return true;
  const watch = (window.__watch = { mic: 0, usage: 0 });
  const media = navigator.mediaDevices;
  const open = media.getUserMedia.bind(media);
  media.getUserMedia = (constraints) => (watch.mic++, open(constraints));
  const fetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const answer = await fetch(input, init);
    if (String(input).endsWith('/v1/usage')) answer.clone().text().finally(() => watch.usage++);
    return answer;
  };
  return true;
})()`;
const watched = () => d.main.evaluate('window.__watch');

// The pointer, through the engine's input as a person's: on the middle of
// what `selector` picks.
async function mouse(types, selector) {
  const at = await d.main.evaluate(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  // Sent together, so a tap stays a tap on a busy machine.
  await Promise.all(types.map((type) => d.main.send('Input.dispatchMouseEvent', { type, ...at, button: 'left', buttons: 1, clickCount: 1 })));
}
const TALK = 'button.talk';
const tab = (name) => `[...document.querySelectorAll('nav.tabs button')].find((b) => b.textContent === ${JSON.stringify(name)})`;
async function openTab(name) {
  await d.main.evaluate(`(${tab(name)}.click(), true)`);
}
const label = () => d.main.evaluate(`document.querySelector('.talk-label')?.textContent ?? null`);

// The Record screen afresh, with its meter read at the weekly limit; then
// the limit is raised at the service, which the screen does not know yet.
async function recordAtTheLimit({ raised = true } = {}) {
  await standin.usage(EMAIL, FULL);
  await openTab('History');
  await openTab('Record');
  await d.main.waitFor(`!!document.querySelector('.quota.full')`);
  if (raised) await standin.usage(EMAIL, { word_limit: 4000 });
}

// A press on the talk button; the service's answer to its usage request,
// words left, is held on the way back.
async function pressWhileAsked(types = ['mousePressed']) {
  d.front.holdAnswers(USAGE);
  await mouse(types, TALK);
  await waitUntil('the usage answer held', async () => d.front.heldAnswerCount(USAGE) >= 1);
}

// The held answer let through; waits until the page has read it, and one
// turn more.
async function answerLate() {
  const { usage } = await watched();
  d.front.release();
  await waitUntil('the late usage answer read', async () => (await watched()).usage > usage);
  await d.main.evaluate('new Promise((r) => setTimeout(() => r(true), 0))');
}

before(async () => {
  await d.start({ withFront: true });
  await d.signIn(EMAIL, PASSWORD);
  await d.main.evaluate(WATCH);
});
after(async () => {
  await d.stop();
});
// Whatever a failed case left held is answered, so no request waits behind it.
beforeEach(() => d.front.release());

describe('a press on the Record screen at the weekly limit', { concurrency: 1 }, () => {
  for (const [name, meanwhile] of [
    ['the screen is left for History', () => openTab('History')],
    ['the user signs out', () => d.main.evaluate(`([...document.querySelectorAll('button')].find((b) => b.textContent === 'Sign out').click(), true)`)],
    ['a hold is let go', async () => {
      await sleep(400); // held past the tap's 300 ms
      await mouse(['mouseReleased'], TALK);
    }],
  ]) {
    it(`opens no microphone when ${name} before the answer that words are left`, async () => {
      await recordAtTheLimit();
      const { mic } = await watched();
      await pressWhileAsked();
      const waiting = await label();
      try {
        await meanwhile();
        await answerLate();
        assert.equal((await watched()).mic, mic, 'the microphone was opened');
        assert.equal(waiting, 'Checking your word limit…');
        if (name === 'a hold is let go') assert.equal(await label(), 'Hold to talk');
      } finally {
        if (name === 'the user signs out') await d.signIn(EMAIL, PASSWORD);
      }
    });
  }

  it('records once words are left while it is still held, and its release sends the words', async () => {
    await recordAtTheLimit();
    const { mic } = await watched();
    const sent = (await standin.received()).uploads.length;
    await pressWhileAsked();
    await answerLate();
    await d.main.waitFor(`/^Recording 0:01 /.test(document.querySelector('.talk-label').textContent)`, 30000);
    await mouse(['mouseReleased'], TALK);
    await d.main.waitFor(`document.querySelector('.result textarea')?.value === ${JSON.stringify(STANDIN_TEXT)}`, 30000);
    assert.equal((await watched()).mic, mic + 1);
    assert.equal((await standin.received()).uploads.length, sent + 1);
  });

  it('a tap records once words are left, until the next press', async () => {
    await recordAtTheLimit();
    const { mic } = await watched();
    await pressWhileAsked(['mousePressed', 'mouseReleased']);
    await answerLate();
    await d.main.waitFor(`/^Recording 0:01 /.test(document.querySelector('.talk-label').textContent)`, 30000);
    assert.equal((await watched()).mic, mic + 1);
    await mouse(['mousePressed', 'mouseReleased'], TALK);
    await d.main.waitFor(`document.querySelector('.result textarea')?.value === ${JSON.stringify(STANDIN_TEXT)}`, 30000);
  });

  it('a usage request that never answers holds the press only briefly: it records, and the upload is refused', async () => {
    await recordAtTheLimit({ raised: false });
    const { mic } = await watched();
    d.front.hold(USAGE);
    await mouse(['mousePressed'], TALK);
    await waitUntil('the usage request held', async () => d.front.heldCount(USAGE) >= 1);
    await d.main.waitFor(`/^Recording 0:01 /.test(document.querySelector('.talk-label').textContent)`, 30000);
    await mouse(['mouseReleased'], TALK);
    await d.main.waitFor(`/^You've used all your free words for this week\\./.test(document.querySelector('.record > .banner')?.textContent ?? '')`, 30000);
    assert.equal((await watched()).mic, mic + 1);
    d.front.release();
  });
});

describe('History when the window comes back', { concurrency: 1 }, () => {
  const entries = () => d.main.evaluate(`document.querySelectorAll('.history li').length`);

  // A dictation through the pill into the target application, while the
  // main window is hidden or behind it.
  async function dictateElsewhere() {
    await standin.usage(EMAIL, { words_used: 0, word_limit: 100000 });
    await d.clearTyped();
    await d.clearPillLog();
    d.keydown(DEFAULT_SHORTCUT);
    try {
      await d.waitForPillText(/^Listening 0:01 /, 30000);
    } finally {
      d.keyup(DEFAULT_SHORTCUT);
    }
    await d.waitForTyped(STANDIN_TEXT, 30000);
    await d.waitForPillHidden(5000);
  }

  for (const [how, comeBack] of [
    ['shown from the tray', async () => {
      await d.closeMainWindow();
      await dictateElsewhere();
      // What the tray's click does.
      await d.pill.evaluate(`window.__SOLVARI_BRIDGE__.invoke('show_main_window')`);
    }],
    ['focused again', async () => {
      await dictateElsewhere();
      xdotool('windowactivate', '--sync', await d.waitForWindow('Solvari'));
    }],
  ]) {
    it(`shows the new dictation when the window is ${how}`, async () => {
      await openTab('Record');
      await openTab('History');
      await d.main.waitFor(`document.querySelectorAll('.history li').length > 0 || !!document.querySelector('.empty')`);
      const before = await entries();
      await comeBack();
      await waitUntil('the new entry listed', async () => (await entries()) === before + 1);
    });
  }
});
