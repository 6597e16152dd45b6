// The pill against a service that answers badly, in the real program: a
// language list that fails once, an answer cut in the middle, a connection
// dropped after the work, an upload cancelled with Escape; and every text the
// pill shows, read whole in the program's own engine and window.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { sleep } from '../lib/cdp.mjs';
import { findWindows, windowInfo } from '../lib/program.mjs';
import { limit } from '../lib/limits.mjs';
import { DEFAULT_SHORTCUT, Dictation, SERVICE_URL, clipboardText } from '../dictation/harness.mjs';
import { FakeService, answer } from './fake_service.mjs';

const TEXT = 'This is a dictation test.';
const LISTENING = /^Listening \d+:\d\d · release or tap to finish$/;
const UNREADABLE = 'The server answered, but its answer could not be read. Your words may be in History.';
// The display the suite starts (scripts/lib/display.sh).
const SCREEN = { width: 1280, height: 800 };

const d = new Dictation();
const service = new FakeService(SERVICE_URL);
let pillWindow;

const explain = (body) => async () => {
  try {
    await body();
  } catch (e) {
    const log = await d.pillLog().catch(() => 'unavailable');
    const keys = await d.pill.evaluate('window.__keys').catch(() => 'unavailable');
    const seen = service.requests.map((r) => `${r.method} ${r.path}${r.aborted ? ' (aborted)' : ''}`);
    throw new Error(
      `${e.message}\n  pill: ${JSON.stringify(log)}\n  shortcut events: ${JSON.stringify(keys)}\n  target: ${JSON.stringify(d.typed())}\n  service saw: ${JSON.stringify(seen)}`,
      { cause: e },
    );
  }
};

async function until(what, fn, timeoutMs = 10000) {
  const deadline = Date.now() + limit(timeoutMs);
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out: ${what}`);
    await sleep(50);
  }
}

before(async () => {
  await service.start();
  await d.start({ withStandin: false });
  pillWindow = (await findWindows(d.program.pid)).pill;
  assert.ok(pillWindow, 'the pill window at its table size');
  await d.main.evaluate(`(localStorage.setItem('solvari.token', 'test-token'), localStorage.setItem('solvari.translate', 'true'), true)`);
  // The shortcut events the page got, for a failure's explanation.
  await d.pill.evaluate(`(window.__keys = [], window.__SOLVARI_BRIDGE__.subscribe((m) => { if (m.kind === 'shortcut') window.__keys.push([Math.round(performance.now()), m.shortcut, m.state]); }), true)`);
});
after(async () => {
  await d.stop();
  await service.stop();
});

async function dictate(ms = 1200) {
  await d.clearTyped();
  await d.clearPillLog();
  await d.hold(DEFAULT_SHORTCUT, ms);
}

// The text element and the pill window as they are now.
async function pillNow() {
  const page = await d.pill.evaluate(`(() => {
    const el = document.getElementById('pill-text');
    return { text: el.textContent, sw: el.scrollWidth, cw: el.clientWidth, sh: el.scrollHeight, ch: el.clientHeight,
      width: innerWidth, height: innerHeight, dpr: devicePixelRatio, twoLines: el.classList.contains('two-lines') };
  })()`);
  return { page, win: await windowInfo(pillWindow.id) };
}

// Waits until the window has the size the page lays the text out in, then
// checks that the text is whole and the pill still sits at its anchor.
async function assertReadable(text) {
  const { page, win } = await until(`the pill sized for ${JSON.stringify(text)}`, async () => {
    const now = await pillNow();
    return now.page.text === text && now.win.width === Math.round(now.page.width * now.page.dpr) && now;
  });
  assert.ok(page.sw <= page.cw && page.sh <= page.ch, `${JSON.stringify(text)} is cut: ${JSON.stringify(page)}`);
  assert.equal(win.height, 56);
  assert.ok(win.width >= 240 && win.width <= 520, `width ${win.width}`);
  assert.deepEqual({ x: win.x, y: win.y }, { x: Math.floor((SCREEN.width - win.width) / 2 + 0.5), y: SCREEN.height - 56 - 80 });
  return { page, win };
}

describe('the pill and a service that answers badly', { concurrency: 1 }, () => {
  // First of all: the page asks for the language list at its first dictation.
  it('asks again for a language list that failed, and translates from the next dictation on', explain(async () => {
    service.on('GET /v1/languages', answer.json(503, { error: 'internal_error', message: 'starting' }), answer.json(200, { auto_detect: true, translation: true, languages: [{ code: 'en', name: 'English' }] }));
    for (let i = 0; i < 2; i++) {
      await dictate();
      await d.waitForTyped(TEXT);
      await d.waitForPillHidden(5000);
    }
    // Each dictation's own request (the second one asks again), and the
    // check of the service as each upload goes out.
    assert.equal(service.received('GET /v1/languages').length, 4);
    assert.deepEqual(service.received('POST /v1/transcribe').map((r) => r.fields.translate), ['false', 'true']);
  }));

  it('shows each listening text whole', explain(async () => {
    await d.clearTyped();
    await d.clearPillLog();
    const pressed = Date.now();
    d.keydown(DEFAULT_SHORTCUT);
    try {
      await d.waitForPillText(LISTENING);
      const { page } = await assertReadable(await d.pill.evaluate(`document.getElementById('pill-text').textContent`));
      // Every later second in the same window: the pill's digits are all one width.
      const cut = await d.pill.evaluate(`(() => {
        const el = document.getElementById('pill-text');
        const saved = el.textContent;
        const cut = [];
        for (let s = 0; s <= 295; s++) {
          el.textContent = 'Listening ' + Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0') + ' \u00b7 release or tap to finish';
          if (el.scrollWidth > el.clientWidth) cut.push(el.textContent);
        }
        el.textContent = saved;
        return cut;
      })()`);
      assert.deepEqual(cut, [], `in a window ${page.width} px wide`);
      // Long enough a clip to be heard.
      await sleep(Math.max(0, pressed + 1500 - Date.now()));
    } finally {
      d.keyup(DEFAULT_SHORTCUT);
    }
    await d.waitForTyped(TEXT);
    await d.waitForPillHidden(5000);
  }));

  it('says the server answered but its answer could not be read when the answer is cut, also when sent again', explain(async () => {
    const before = service.received('POST /v1/transcribe').length;
    service.on('POST /v1/transcribe', answer.cut({ text: TEXT, word_count: 5 }));
    await dictate();
    await d.waitForPillText(new RegExp(`^${UNREADABLE.replace(/[.]/g, '\\.')}$`));
    await assertReadable(UNREADABLE);
    await d.waitForPillHidden(6000);
    assert.equal(d.typed(), '');
    // A cut answer is sent once more, as the same upload.
    const uploads = service.received('POST /v1/transcribe').slice(before);
    assert.ok(uploads.length >= 2, `sent ${uploads.length} time(s)`);
    assert.equal(new Set(uploads.map((u) => u.fields.request_id)).size, 1);
  }));

  it('a connection dropped after the work: the resent upload carries the same request id, and the text arrives once', explain(async () => {
    const before = service.received('POST /v1/transcribe').length;
    service.on('POST /v1/transcribe', answer.drop(), answer.json(200, { text: TEXT }));
    // The engine resends only what it lost on a connection that had served a
    // request before (as one does after the language list or an earlier
    // upload); the cut answer above closed the last one, so open one again.
    await d.pill.evaluate(`fetch(${JSON.stringify(new URL('/v1/ping', SERVICE_URL).href)}).then((r) => r.text()).then(() => true)`);
    await dictate();
    await d.waitForTyped(TEXT);
    await d.waitForPillHidden(5000);
    const uploads = service.received('POST /v1/transcribe').slice(before);
    assert.equal(uploads.length, 2, `the engine resends an upload lost on a reused connection (first reused: ${uploads[0]?.reused})`);
    assert.match(uploads[0].fields.request_id ?? '', /^[0-9a-f]{32}$/);
    assert.equal(uploads[1].fields.request_id, uploads[0].fields.request_id);
    assert.equal((await d.pillLog()).filter((e) => e.text === 'Inserted ✓').length, 1);
    // The next dictation is another upload with an id of its own.
    await dictate();
    await d.waitForTyped(TEXT);
    await d.waitForPillHidden(5000);
    assert.notEqual(service.received('POST /v1/transcribe').at(-1).fields.request_id, uploads[0].fields.request_id);
  }));

  it('Escape during "Working…" ends the upload, and nothing is pasted', explain(async () => {
    service.on('POST /v1/transcribe', answer.hold());
    const before = service.received('POST /v1/transcribe').length;
    await dictate();
    await d.waitForPillText(/^Working…$/);
    const upload = await until('the upload reaches the service', () => service.received('POST /v1/transcribe')[before]);
    await d.tap('Escape');
    await d.waitForPillHidden(3000);
    await until('the program ends the upload', () => upload.aborted);
    assert.equal(d.typed(), '');
    service.on('POST /v1/transcribe', answer.json(200, { text: TEXT }));
  }));

  // The pill's copy after a failed paste is this same command: its refusal
  // must reach the page as an error, not as a copy done.
  it('a clipboard write the X server ignores is answered to the page as an error', explain(async () => {
    const release = await d.holdClipboardElsewhere('held elsewhere');
    try {
      // The other application claims the clipboard every millisecond; a write
      // of the program's loses to it whenever the program has not yet heard
      // of its latest claim, which the first few tries show.
      const answers = [];
      for (let i = 0; i < 50 && !answers.some((a) => !a.ok); i++) {
        answers.push(await d.pill.settle(`window.__SOLVARI_BRIDGE__.invoke('plugin:clipboard-manager|write_text', { text: 'mine' })`));
      }
      const refused = answers.find((a) => !a.ok);
      assert.ok(refused, `no write was refused: ${JSON.stringify(answers)}`);
      assert.match(refused.error, /could not be placed on the clipboard/);
      assert.equal(clipboardText(), 'held elsewhere');
    } finally {
      release();
    }
  }));

  it('shows the longest error text with its reference, and the quota text with its reset time, whole', explain(async () => {
    const resets = new Date(Date.UTC(2030, 11, 30, 23, 45, 0)).toISOString();
    service.on(
      'POST /v1/transcribe',
      answer.json(500, { error: 'delete_failed', message: 'x' }, { 'X-Request-ID': 'req_8d41f0c2a7b94e15b6c3d9e0f1a2b3c4' }),
      answer.json(429, { error: 'quota_exceeded', message: 'x', resets_at: resets }),
      answer.json(200, { text: TEXT }),
    );
    const expected = [
      "Some items couldn't be deleted. Please try again; nothing already deleted is lost. (Ref: req_8d41f0c2a7b94e15b6c3d9e0f1a2b3c4)",
      /^You've used all your free words for this week\. It resets .*2030.*\.$/,
    ];
    for (const text of expected) {
      await dictate();
      const shown = (await d.waitForPillText(typeof text === 'string' ? new RegExp(`^${text.replace(/[.()]/g, '\\$&')}$`) : text)).text;
      await assertReadable(shown);
      await d.waitForPillHidden(6000);
    }
  }));

  it('grows no wider than 520 px: a longer text goes on two lines, and only beyond them ends in an ellipsis', explain(async () => {
    const long = 'The service says: ' + 'this message goes on and on '.repeat(12).trim() + '.';
    service.on('POST /v1/transcribe', answer.json(400, { error: 'something_new', message: long }), answer.json(200, { text: TEXT }));
    await dictate();
    await d.waitForPillText(/^The service says:/);
    const { page, win } = await until('the widest pill', async () => {
      const now = await pillNow();
      return now.win.width === 520 && now.page.width === 520 && now;
    });
    assert.equal(page.twoLines, true);
    assert.equal(page.sw <= page.cw, true, 'no line runs past the pill');
    assert.equal(win.height, 56);
    await d.waitForPillHidden(6000);
    // The next short text takes the pill back to its own size.
    await dictate();
    await d.waitForTyped(TEXT);
    await until('the pill back at 240 px', async () => (await windowInfo(pillWindow.id)).width === 240);
  }));
});
