// Dictation through the pill when the way to the service breaks: the real
// program and keyboard, the stand-in behind a fault front that loses or holds
// answers, a target application. Each case checks what the pill said, what
// reached the target, and what the service kept in History and charged.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { sleep } from '../lib/cdp.mjs';
import { limit } from '../lib/limits.mjs';
import { DEFAULT_SHORTCUT, Dictation, STANDIN_TEXT, standin } from './harness.mjs';

const EMAIL = 'faults@example.com';
const TRANSCRIBE = 'POST /v1/transcribe';
const WORDS = STANDIN_TEXT.split(' ').length;
const LISTENING = /^Listening \d+:\d\d · release or tap to finish$/;
const QUOTA = /^You've used all your free words for this week\. It resets .+\.$/;
const MAY_BE_IN_HISTORY = /Your words may be in History\.$/;

const d = new Dictation();
const texts = (log) => log.filter((e) => typeof e.text === 'string').map((e) => e.text);

// A failure also tells what the pill showed, what the target holds and what
// the front did with each request.
const explain = (body) => async () => {
  try {
    await body();
  } catch (e) {
    const log = await d.pillLog().catch(() => 'unavailable');
    const seen = d.front?.seen.map((s) => `${s.method} ${s.path} ${s.fate}`);
    throw new Error(`${e.message}\n  pill: ${JSON.stringify(log)}\n  target: ${JSON.stringify(d.typed())}\n  front: ${JSON.stringify(seen)}`, { cause: e });
  }
};

async function account() {
  const { users } = await standin.state();
  const user = users.find((u) => u.email === EMAIL);
  return { items: user.history.length, words: user.usage.words_used };
}
const uploads = async () => (await standin.received()).uploads.length;

async function waitUntil(what, check, timeoutMs = 30000) {
  const deadline = Date.now() + limit(timeoutMs);
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`never: ${what}`);
    await sleep(100);
  }
}

// Holds the shortcut until the pill shows `until` (by default a second of
// recording: on a busy machine the microphone may take a while to open).
async function dictate(until = /^Listening 0:01 /) {
  await d.clearTyped();
  await d.clearPillLog();
  d.keydown(DEFAULT_SHORTCUT);
  try {
    await d.waitForPillText(until, 30000);
  } finally {
    d.keyup(DEFAULT_SHORTCUT);
  }
}

const pillText = () => d.pill.evaluate(`document.getElementById('pill-text').textContent`);

// A dictation followed on the pill: the shortcut is held until a second has
// been recorded, or the pill has something else to say, or it is gone again.
// Answers the texts it held each time it came up, and the last one. The text
// is followed from what it held before: one set again unchanged makes no
// mutation to log.
async function followedPress() {
  let text = await pillText();
  await d.clearTyped();
  await d.clearPillLog();
  d.keydown(DEFAULT_SHORTCUT);
  try {
    await waitUntil('the pill came up', async () => (await d.pillLog()).some((e) => e.visible === true), 15000);
    await waitUntil('a second recorded, another text, or the pill gone', async () => {
      const log = await d.pillLog();
      return log.some((e) => e.visible === false) || texts(log).some((s) => /^Listening 0:01 /.test(s) || !LISTENING.test(s));
    });
  } finally {
    d.keyup(DEFAULT_SHORTCUT);
  }
  await waitUntil('the pill gone', async () => !(await d.pillVisible()));
  const shown = [];
  for (const entry of await d.pillLog()) {
    if (typeof entry.text === 'string') text = entry.text;
    else if (entry.visible) shown.push(text);
  }
  return { shown, last: await pillText() };
}

before(async () => {
  await d.start({ withFront: true });
  await d.signIn(EMAIL, 'correct horse battery');
  // The main window would open over the target at a sign-out; out of the way.
  await d.closeMainWindow();
});
after(async () => {
  await d.stop();
});

describe('dictation through a broken link', { concurrency: 1 }, () => {
  // The service closes connections idle for 5 s, so after a pause the upload
  // goes on a new one, and the engine does not send it again by itself.
  for (const idleMs of [2000, 10000]) {
    it(`an answer lost after the service did the work, ${idleMs / 1000} s after the last request, is fetched again: typed once, charged once`, explain(async () => {
      for (let i = 0; i < 3; i++) {
        const before = await account();
        await d.clearTyped();
        await sleep(idleMs);
        d.front.dropAnswers(TRANSCRIBE, 1);
        await dictate();
        await d.waitForTyped(STANDIN_TEXT, 30000);
        await d.waitForPillHidden(5000);
        assert.ok(texts(await d.pillLog()).includes('Inserted ✓'));
        const now = await account();
        assert.deepEqual({ items: now.items - before.items, words: now.words - before.words }, { items: 1, words: WORDS });
      }
    }));
  }

  // The uploads the service received since `sent`, with the request ids they carried.
  const requestIds = async (sent) => (await standin.received()).uploads.slice(sent).map((u) => u.request_id);
  // What the account gained since `before`.
  const gained = async (before) => {
    const now = await account();
    return { items: now.items - before.items, words: now.words - before.words };
  };

  for (const [what, lose] of [
    // Every one: on a kept-alive connection the engine sends it again itself.
    ['every answer lost', () => d.front.dropAnswers(TRANSCRIBE, Infinity)],
    ['an answer lost and the service down for longer than the wait', () => d.front.dropAnswers(TRANSCRIBE, 1, { thenDownMs: 45000 })],
  ]) {
    it(`${what}: the pill says the words may be in History, and they are, charged once`, explain(async () => {
      const before = await account();
      lose();
      try {
        await dictate();
        const shown = await d.waitForPillText(MAY_BE_IN_HISTORY, 60000);
        assert.doesNotMatch(shown.text, /Can't reach/);
        await d.waitForPillHidden(8000);
      } finally {
        d.front.reset();
      }
      assert.equal(d.typed(), '');
      await waitUntil('the service reachable again', () => d.front.isUp(), 60000);
      assert.deepEqual(await gained(before), { items: 1, words: WORDS });
    }));
  }

  it('an answer lost and the service down for 3 s after it: the upload is sent again until it is back, typed once, charged once', explain(async () => {
    const before = await account();
    const sent = await uploads();
    d.front.dropAnswers(TRANSCRIBE, 1, { thenDownMs: 3000 });
    try {
      await dictate();
      await d.waitForTyped(STANDIN_TEXT, 30000);
      await d.waitForPillHidden(5000);
    } finally {
      d.front.reset();
    }
    assert.ok(texts(await d.pillLog()).includes('Inserted ✓'));
    assert.equal(texts(await d.pillLog()).some((t) => /Can't reach/.test(t)), false);
    const ids = await requestIds(sent);
    assert.ok(ids.length >= 2 && new Set(ids).size === 1, `uploads received: ${JSON.stringify(ids)}`);
    assert.deepEqual(await gained(before), { items: 1, words: WORDS });
  }));

  for (const [what, how] of [
    ["a gateway's HTML 502", 'gateway'],
    ['an answer cut half-way', 'cut'],
  ]) {
    it(`${what} in place of the answer after the service did the work: sent again with the same id, typed once, charged once`, explain(async () => {
      const before = await account();
      const sent = await uploads();
      d.front.spoil(TRANSCRIBE, 1, how);
      try {
        await dictate();
        await d.waitForTyped(STANDIN_TEXT, 30000);
        await d.waitForPillHidden(5000);
      } finally {
        d.front.reset();
      }
      const ids = await requestIds(sent);
      assert.ok(ids.length === 2 && new Set(ids).size === 1, `uploads received: ${JSON.stringify(ids)}`);
      assert.deepEqual(await gained(before), { items: 1, words: WORDS });
    }));
  }

  it('with the service down from the start, the pill says it cannot be reached', explain(async () => {
    const sent = await uploads();
    const back = d.front.downFor(15000);
    try {
      await dictate();
      await d.waitForPillText(/^Can't reach the Solvari server\. /, 30000);
      await d.waitForPillHidden(8000);
    } finally {
      await back;
    }
    assert.equal(await uploads(), sent);
  }));

  it('an upload nobody answers is given up on at its wait, and its late answer is not pasted', explain(async () => {
    const before = await account();
    const sent = await uploads();
    d.front.hold(TRANSCRIBE);
    try {
      await dictate();
      // 15 s and the clip's length.
      await d.waitForPillText(/^The Solvari server didn't answer in time\. Your words may be in History\.$/, 60000);
      assert.equal(d.front.heldCount(TRANSCRIBE), 1);
    } finally {
      d.front.release();
    }
    // The held upload reaches the service late and is done.
    await waitUntil('the late upload is done', async () => (await uploads()) === sent + 1 && (await account()).items === before.items + 1);
    await d.waitForPillHidden(8000);
    await sleep(1000); // an answer that still found its way would be pasted now
    assert.equal(d.typed(), '');
    assert.equal(texts(await d.pillLog()).includes('Inserted ✓'), false);
  }));

  for (const [how, change] of [
    ['the limit is raised', { word_limit: 4000 }],
    ['the week turns', { words_used: 0 }],
  ]) {
    it(`over the weekly limit a press records nothing and says so at once; after ${how} it records again`, explain(async () => {
      await standin.usage(EMAIL, { words_used: 2000, word_limit: 2000 });
      // The first dictation over the limit is how the pill learns of it.
      await dictate();
      await d.waitForPillText(QUOTA, 30000);
      await d.waitForPillHidden(8000);

      const sent = await uploads();
      const { shown, last } = await followedPress();
      assert.match(last, QUOTA);
      assert.ok(shown.every((s) => QUOTA.test(s)), `the pill came up with ${JSON.stringify(shown)}`);
      assert.equal(texts(await d.pillLog()).some((t) => LISTENING.test(t)), false, 'it recorded');
      assert.equal(await uploads(), sent);

      await standin.usage(EMAIL, change);
      await dictate();
      await d.waitForTyped(STANDIN_TEXT, 30000);
      await d.waitForPillHidden(5000);
      assert.ok(texts(await d.pillLog()).some((t) => LISTENING.test(t)));
      assert.equal(await uploads(), sent + 1);
    }));
  }

  it('over the weekly limit, a usage request nobody answers holds a press only briefly: it records, and so does the next press', explain(async () => {
    await standin.usage(EMAIL, { words_used: 2000, word_limit: 2000 });
    await dictate();
    await d.waitForPillText(QUOTA, 30000);
    await d.waitForPillHidden(8000);

    d.front.hold('GET /v1/usage');
    try {
      // The press records, and the upload is refused as the count would have been.
      await dictate();
      await d.waitForPillText(QUOTA, 30000);
      await d.waitForPillHidden(8000);
      assert.ok(d.front.heldCount('GET /v1/usage') >= 1);
      await standin.usage(EMAIL, { word_limit: 4000 });
      await dictate();
      await d.waitForTyped(STANDIN_TEXT, 30000);
      await d.waitForPillHidden(5000);
    } finally {
      d.front.release();
    }
  }));

  // Last: it ends the sign-in.
  it('after the sign-in is revoked, every dictation shows a text on the pill', explain(async () => {
    await standin.revoke(EMAIL);
    for (let i = 0; i < 2; i++) {
      const { shown, last } = await followedPress();
      assert.ok(shown.length > 0 && shown.every((s) => s.trim() !== ''), `dictation ${i + 1} came up with ${JSON.stringify(shown)}`);
      assert.equal(last, 'Sign in to Solvari first');
      assert.equal(d.typed(), '');
      await d.closeMainWindow().catch(() => undefined);
    }
  }));
});
