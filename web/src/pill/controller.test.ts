import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RecordingSessionOptions } from '../session';
import type { LanguagesInfo, TranscribeOptions, TranscriptionResult } from '../api/client';
import { ApiError, errorMessage } from '../api/errors';
import type { KeyValueStorage } from '../storage';
import {
  CANCEL_SHORTCUT,
  NOT_PLACED_TEXT,
  createDictationController,
  pasteErrorText,
  type DictationApi,
  type PillUi,
  type ShortcutState,
} from './controller';
import { deferred, settle, type Deferred } from './testing';
import { USAGE_RECHECK_MS } from '../api/usageRecheck';

const ACCEL = 'CommandOrControl+Shift+Space';
const LISTENING_0 = 'Listening 0:00 \u00b7 release or tap to finish';

class FakeSession {
  readonly startGate: Deferred<void> = deferred();
  readonly stopGate: Deferred<TranscriptionResult | null> = deferred();
  readonly start = vi.fn(() => this.startGate.promise);
  readonly stop = vi.fn(() => this.stopGate.promise);
  readonly cancel = vi.fn();
  readonly phase = 'idle' as const;
  constructor(readonly options: RecordingSessionOptions<TranscriptionResult>) {}
}

const result = (text: string) => ({ text }) as TranscriptionResult;

function memoryStorage(values: Record<string, string> = {}): KeyValueStorage {
  return {
    get: async (key) => values[key] ?? null,
    set: async (key, value) => void (values[key] = value),
    remove: async (key) => void delete values[key],
  };
}

// A PillUi that writes every call into one log; each call can be held open
// (gates) or refused.
function fakeUi() {
  const log: string[] = [];
  const handlers = new Map<string, (state: ShortcutState) => void>();
  const refused = new Set<string>();
  const gates: Partial<Record<'rememberFocus' | 'show' | 'paste' | 'registerEscape', Deferred<void>>> = {};
  const failures: Partial<Record<'show' | 'paste' | 'copy', unknown>> = {};
  const step = async (name: keyof typeof failures | 'rememberFocus', line: string) => {
    log.push(line);
    const gate = gates[name as keyof typeof gates];
    if (gate) await gate.promise;
    if (name in failures) throw failures[name as keyof typeof failures];
  };
  const ui: PillUi = {
    mac: false,
    register: async (accelerator, onState) => {
      log.push(`register ${accelerator}`);
      if (refused.has(accelerator)) throw `shortcut ${accelerator} is already in use`;
      handlers.set(accelerator, onState);
      if (accelerator === CANCEL_SHORTCUT && gates.registerEscape) await gates.registerEscape.promise;
    },
    unregister: async (accelerator) => {
      log.push(`unregister ${accelerator}`);
      handlers.delete(accelerator);
    },
    show: () => step('show', 'show'),
    hide: async () => void log.push('hide'),
    paste: (text) => step('paste', `paste ${text}`),
    copy: (text) => step('copy', `copy ${text}`),
    openMain: async () => void log.push('openMain'),
    rememberFocus: () => step('rememberFocus', 'rememberFocus'),
    render: (text) => void log.push(`render ${text}`),
  };
  const key = async (accelerator: string, state: ShortcutState) => {
    handlers.get(accelerator)?.(state);
    await settle();
  };
  return { ui, log, handlers, refused, gates, failures, key };
}

async function setup({ signedIn = true, storage = memoryStorage() } = {}) {
  const f = fakeUi();
  const sessions: FakeSession[] = [];
  const api = {
    languages: vi.fn(async (): Promise<LanguagesInfo> => ({ auto_detect: true, translation: true, languages: [] })),
    transcribe: vi.fn(async (_clip: Blob, _tone: string, _options?: TranscribeOptions): Promise<TranscriptionResult> => result('from the service')),
    usage: vi.fn(async (): Promise<unknown> => ({ words_used: 10, word_limit: 2000 })),
  };
  const controller = createDictationController(f.ui, {
    getApi: async () => (signedIn ? (api as unknown as DictationApi) : null),
    storage,
    createSession: (options) => {
      const s = new FakeSession(options);
      sessions.push(s);
      return s;
    },
  });
  await controller.setShortcut(ACCEL);
  f.log.length = 0;
  const press = () => f.key(ACCEL, 'Pressed');
  const release = () => f.key(ACCEL, 'Released');
  const escape = () => f.key(CANCEL_SHORTCUT, 'Pressed');
  // Press and let the microphone start.
  const startRecording = async () => {
    await press();
    sessions.at(-1)!.startGate.resolve();
    await settle();
  };
  const later = async (ms: number) => {
    await vi.advanceTimersByTimeAsync(ms);
  };
  return { ...f, controller, sessions, api, press, release, escape, startRecording, later };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('a dictation', () => {
  it('held for 2 s: focus remembered first, listening, working, inserted, hidden 1 s later', async () => {
    const t = await setup();
    await t.startRecording();
    expect(t.log).toEqual(['rememberFocus', `render ${LISTENING_0}`, 'show', 'register Escape']);
    expect(t.sessions[0].start).toHaveBeenCalledTimes(1);

    t.sessions[0].options.onTick!(1);
    expect(t.log.at(-1)).toBe('render Listening 0:01 \u00b7 release or tap to finish');
    await t.later(2000);
    await t.release();
    expect(t.log.at(-1)).toBe('render Working\u2026');
    t.sessions[0].stopGate.resolve(result('hello world'));
    await settle();
    expect(t.log.slice(-3)).toEqual(['paste hello world', 'unregister Escape', 'render Inserted \u2713']);
    await t.later(999);
    expect(t.log).not.toContain('hide');
    await t.later(1);
    expect(t.log.at(-1)).toBe('hide');
  });

  it('tapped: the release leaves it running, the next press stops it, its release does nothing', async () => {
    const t = await setup();
    await t.startRecording();
    await t.later(100);
    await t.release();
    expect(t.sessions[0].stop).not.toHaveBeenCalled();
    await t.later(3000);
    await t.press();
    expect(t.sessions[0].stop).toHaveBeenCalledTimes(1);
    await t.later(2000);
    await t.release();
    expect(t.sessions[0].stop).toHaveBeenCalledTimes(1);
    expect(t.sessions).toHaveLength(1);
  });

  it('hands the clip to the service with the stored preferences once the languages have settled', async () => {
    const t = await setup({ storage: memoryStorage({ 'solvari.tone': 'formal', 'solvari.translate': 'true' }) });
    await t.startRecording();
    const clip = new Blob(['x']);
    const { signal } = new AbortController();
    await t.sessions[0].options.transcribe(clip, signal, 4.2);
    expect(t.api.transcribe).toHaveBeenCalledWith(clip, 'formal', { language: 'auto', translate: true, signal, seconds: 4.2 });
  });

  it('keeps only a successful language list: a failed one is asked again at the next dictation', async () => {
    const t = await setup({ storage: memoryStorage({ 'solvari.language': 'de', 'solvari.translate': 'true' }) });
    const info = { auto_detect: true, translation: true, languages: [{ code: 'de', name: 'German' }] };
    t.api.languages.mockRejectedValueOnce(new ApiError(0, 'network_error', 'offline')).mockResolvedValue(info);
    const dictate = async () => {
      await t.startRecording();
      await t.sessions.at(-1)!.options.transcribe(new Blob(['x']), new AbortController().signal, 1);
      await t.escape();
      return t.api.transcribe.mock.lastCall![2];
    };
    // Without a list the stored language goes unchecked and nothing is translated.
    expect(await dictate()).toMatchObject({ language: 'de', translate: false });
    expect(await dictate()).toMatchObject({ language: 'de', translate: true });
    expect(await dictate()).toMatchObject({ language: 'de', translate: true });
    expect(t.api.languages).toHaveBeenCalledTimes(2);
  });

  it('without a sign-in shows the sign-in text, opens the main window, and ignores the release', async () => {
    const t = await setup({ signedIn: false });
    await t.press();
    // The text is there before the pill comes up.
    expect(t.log).toEqual(['rememberFocus', 'render Sign in to Solvari first', 'show', 'render Sign in to Solvari first', 'openMain']);
    await t.later(500);
    await t.release();
    expect(t.sessions).toHaveLength(0);
    await t.later(3499);
    expect(t.log.at(-1)).toBe('openMain');
    await t.later(1);
    expect(t.log.at(-1)).toBe('hide');
  });

  it('a press during "Working…" does nothing', async () => {
    const t = await setup();
    await t.startRecording();
    await t.later(400);
    await t.release();
    const before = t.log.length;
    await t.press();
    await t.release();
    expect(t.log.length).toBe(before);
    expect(t.sessions).toHaveLength(1);
  });

  it.each([
    ['an empty text', () => Promise.resolve(result('')), 'No speech detected', 4000],
    ['no result', () => Promise.resolve(null), 'No speech detected', 4000],
    ['an expired sign-in', () => Promise.reject(new ApiError(401, 'unauthorized', 'no')), 'Sign in to Solvari first', 4000],
    ['a service error', () => Promise.reject(new ApiError(429, 'rate_limited', 'Slow down')), null, 4000],
  ] as const)('ends on %s with its text', async (_name, answer, text, delay) => {
    const t = await setup();
    await t.startRecording();
    await t.press();
    const outcome = answer();
    outcome.catch(() => undefined);
    outcome.then(t.sessions[0].stopGate.resolve, t.sessions[0].stopGate.reject);
    await settle();
    let expected: string | null = text;
    if (expected === null) await outcome.catch((e) => void (expected = errorMessage(e)));
    expect(t.log.filter((l) => l.startsWith('render')).at(-1)).toBe(`render ${expected}`);
    expect(t.log.some((l) => l.startsWith('paste'))).toBe(false);
    expect(t.log.includes('openMain')).toBe(text === 'Sign in to Solvari first');
    await t.later(delay - 1);
    expect(t.log).not.toContain('hide');
    await t.later(1);
    expect(t.log.at(-1)).toBe('hide');
  });

  it.each([
    ['any text', 'clipboard is locked', false, 'Copied \u2014 press Ctrl+V', 3000],
    ['a text beginning "Allow "', 'Allow Solvari to control your computer.', false, 'Allow Solvari to control your computer.', 4000],
    ['any text, and the copy refused too', 'clipboard is locked', true, NOT_PLACED_TEXT, 4000],
    ['"Allow ", and the copy refused too', 'Allow Solvari to control your computer.', true, NOT_PLACED_TEXT, 4000],
  ])('a refused paste of %s copies the text and says so', async (_name, rejection, copyRefused, shown, delay) => {
    const t = await setup();
    t.failures.paste = rejection;
    if (copyRefused) t.failures.copy = 'the text could not be placed on the clipboard';
    await t.startRecording();
    await t.press();
    t.sessions[0].stopGate.resolve(result('words'));
    await settle();
    expect(t.log.slice(-4)).toEqual(['paste words', 'copy words', 'unregister Escape', `render ${shown}`]);
    await t.later(delay - 1);
    expect(t.log).not.toContain('hide');
    await t.later(1);
    expect(t.log.at(-1)).toBe('hide');
  });

  it('stops by itself at the time limit exactly like a release', async () => {
    const t = await setup();
    await t.startRecording();
    t.sessions[0].options.onLimit!();
    await settle();
    expect(t.sessions[0].stop).toHaveBeenCalledTimes(1);
    expect(t.log.at(-1)).toBe('render Working\u2026');
  });

  it('a release held 300 ms while the microphone is still opening waits for the start, then stops', async () => {
    const t = await setup();
    await t.press();
    await t.later(300);
    await t.release();
    expect(t.sessions[0].stop).not.toHaveBeenCalled();
    expect(t.log.at(-1)).toBe('register Escape');
    t.sessions[0].startGate.resolve();
    await settle();
    expect(t.sessions[0].stop).toHaveBeenCalledTimes(1);
  });

  it('a stop that comes before the session exists still stops that dictation', async () => {
    const t = await setup();
    t.gates.rememberFocus = deferred();
    await t.press();
    await t.later(400);
    await t.release();
    t.gates.rememberFocus.resolve();
    await settle();
    t.sessions[0].startGate.resolve();
    await settle();
    expect(t.sessions[0].stop).toHaveBeenCalledTimes(1);
    expect(t.log.at(-1)).toBe('render Working\u2026');
  });

  it('a new press while a result shows starts a new dictation; the old timer no longer hides', async () => {
    const t = await setup();
    await t.startRecording();
    await t.press();
    t.sessions[0].stopGate.resolve(result('one'));
    await settle();
    await t.later(500);
    await t.startRecording();
    await t.later(2000);
    expect(t.log).not.toContain('hide');
    expect(t.sessions).toHaveLength(2);
  });
});

describe('a dictation that cannot start', () => {
  it('shows the microphone refusal', async () => {
    const t = await setup();
    await t.press();
    t.sessions[0].startGate.reject(new DOMException('denied', 'NotAllowedError'));
    await settle();
    expect(t.log.at(-1)).toBe(`render ${errorMessage(new DOMException('denied', 'NotAllowedError'))}`);
    expect(t.log.at(-2)).toBe('unregister Escape');
  });

  it('ends with the error text when the pill cannot be shown, without opening the main window', async () => {
    const t = await setup();
    t.failures.show = 'no window';
    await t.press();
    expect(t.log.at(-1)).toBe(`render ${errorMessage('no window')}`);
    expect(t.log).not.toContain('openMain');
    expect(t.sessions[0].start).not.toHaveBeenCalled();
    await t.later(4000);
    expect(t.log.at(-1)).toBe('hide');
  });

  it('records without Escape when Escape is refused, and tries again next time', async () => {
    const t = await setup();
    t.refused.add(CANCEL_SHORTCUT);
    await t.startRecording();
    expect(t.sessions[0].start).toHaveBeenCalled();
    await t.press();
    t.sessions[0].stopGate.resolve(result('x'));
    await settle();
    expect(t.log).not.toContain('unregister Escape');
    t.refused.clear();
    await t.startRecording();
    expect(t.log.filter((l) => l === 'register Escape')).toHaveLength(2);
  });
});

describe('Escape', () => {
  it.each([
    ['while recording', false],
    ['during "Working…"', true],
  ])('%s cancels, hides the pill, and drops the answer', async (_name, stopFirst) => {
    const t = await setup();
    await t.startRecording();
    if (stopFirst) await t.press();
    await t.escape();
    expect(t.sessions[0].cancel).toHaveBeenCalledTimes(1);
    expect(t.log.slice(-2)).toEqual(['unregister Escape', 'hide']);
    const seen = t.log.length;
    t.sessions[0].stopGate.resolve(result('too late'));
    await t.later(5000);
    expect(t.log.length).toBe(seen);
  });

  it('during the paste, then a new press at once: the old answer changes nothing', async () => {
    const t = await setup();
    t.gates.paste = deferred();
    await t.startRecording();
    await t.press();
    t.sessions[0].stopGate.resolve(result('first'));
    await settle();
    await t.escape();
    await t.startRecording();
    t.gates.paste.resolve();
    await settle();
    expect(t.log).not.toContain('render Inserted \u2713');
    expect(t.log.at(-1)).toBe('register Escape');
  });

  it('pressed while its registration is still pending never opens the microphone', async () => {
    const t = await setup();
    t.gates.registerEscape = deferred();
    await t.press();
    await t.escape();
    t.gates.registerEscape.resolve();
    await settle();
    expect(t.sessions[0].start).not.toHaveBeenCalled();
    expect(t.sessions[0].cancel).toHaveBeenCalled();
  });

  it('while idle is not registered and does nothing', async () => {
    const t = await setup();
    expect(t.handlers.has(CANCEL_SHORTCUT)).toBe(false);
  });
});

describe('setShortcut', () => {
  it('answers ok without touching the service for the accelerator it holds', async () => {
    const t = await setup();
    expect(await t.controller.setShortcut(ACCEL)).toEqual({ ok: true });
    expect(t.log).toEqual([]);
  });

  it('moves to a new accelerator', async () => {
    const t = await setup();
    expect(await t.controller.setShortcut('F8')).toEqual({ ok: true });
    expect(t.log).toEqual([`unregister ${ACCEL}`, 'register F8']);
    await t.key('F8', 'Pressed');
    expect(t.sessions).toHaveLength(1);
  });

  it('keeps the previous accelerator working when the new one is taken', async () => {
    const t = await setup();
    t.refused.add('Alt+Shift+D');
    expect(await t.controller.setShortcut('Alt+Shift+D')).toEqual({ ok: false, reason: 'taken' });
    expect(t.log).toEqual([`unregister ${ACCEL}`, 'register Alt+Shift+D', `register ${ACCEL}`]);
    t.log.length = 0;
    expect(await t.controller.setShortcut(ACCEL)).toEqual({ ok: true });
    expect(t.log).toEqual([]);
    await t.press();
    expect(t.sessions).toHaveLength(1);
  });

  it('holds nothing when the previous accelerator cannot be registered again, so choosing it again registers it', async () => {
    const t = await setup();
    t.refused.add('Alt+Shift+D').add(ACCEL);
    expect(await t.controller.setShortcut('Alt+Shift+D')).toEqual({ ok: false, reason: 'taken' });
    t.refused.delete(ACCEL);
    t.log.length = 0;
    expect(await t.controller.setShortcut(ACCEL)).toEqual({ ok: true });
    expect(t.log).toEqual([`register ${ACCEL}`]);
    await t.press();
    expect(t.sessions).toHaveLength(1);
  });

  it('holds nothing when the first accelerator is refused, until a later one succeeds', async () => {
    const f = fakeUi();
    f.refused.add(ACCEL);
    const controller = createDictationController(f.ui, { getApi: async () => null, storage: memoryStorage() });
    expect(await controller.setShortcut(ACCEL)).toEqual({ ok: false, reason: 'taken' });
    expect(f.log).toEqual([`register ${ACCEL}`]);
    expect(await controller.setShortcut('F8')).toEqual({ ok: true });
    expect(f.log).toEqual([`register ${ACCEL}`, 'register F8']);
  });
});

describe('pasteErrorText', () => {
  it.each([
    ['Allow Solvari to control this computer.', 'Allow Solvari to control this computer.'],
    ['Allow ', 'Allow '],
    ['allow me', null],
    ['Allowed', null],
    ['task 3 panicked', null],
    [new Error('Allow x'), null],
    [undefined, null],
  ])('%j gives %j', (rejection, text) => {
    expect(pasteErrorText(rejection)).toBe(text);
  });
});

describe('a press after the service refused for the weekly limit', () => {
  const QUOTA_TEXT = "You've used all your free words for this week.";
  // A dictation the service refuses for the quota: the next press asks first.
  async function overTheLimit() {
    const t = await setup();
    await t.startRecording();
    t.api.transcribe.mockRejectedValueOnce(new ApiError(429, 'quota_exceeded', 'x'));
    await t.sessions[0].options.transcribe(new Blob(['x']), new AbortController().signal, 1).catch(() => undefined);
    await t.escape();
    t.log.length = 0;
    return t;
  }

  it.each([
    ['still refuses', async () => ({ words_used: 2000, word_limit: 2000 }), 0, `render ${QUOTA_TEXT}`],
    ['has words left', async () => ({ words_used: 2000, word_limit: 4000 }), 1, `render ${LISTENING_0}`],
    ['cannot be reached', async () => Promise.reject(new ApiError(0, 'network_error', 'x')), 1, `render ${LISTENING_0}`],
  ])('when the service %s, the press records accordingly', async (_name, usage, sessions, shown) => {
    const t = await overTheLimit();
    t.api.usage.mockImplementation(usage);
    await t.press();
    expect(t.api.usage).toHaveBeenCalledTimes(1);
    expect(t.sessions).toHaveLength(1 + sessions);
    expect(t.log.filter((l) => l.startsWith('render'))[0]).toBe(shown);
  });

  it('a usage request that never answers holds a press only briefly, and every later press works', async () => {
    const t = await overTheLimit();
    t.api.usage.mockImplementation(() => new Promise(() => undefined));
    for (let i = 1; i <= 2; i++) {
      await t.press();
      await t.later(USAGE_RECHECK_MS - 1);
      expect(t.sessions).toHaveLength(i);
      await t.later(1);
      expect(t.sessions).toHaveLength(i + 1);
      t.sessions[i].startGate.resolve();
      await t.later(1000);
      await t.release();
      expect(t.sessions[i].stop).toHaveBeenCalledTimes(1);
      t.sessions[i].stopGate.resolve(result('words'));
      await settle();
      expect(t.log.at(-1)).toBe('render Inserted \u2713');
    }
    expect(t.api.usage).toHaveBeenCalledTimes(2);
  });
});
