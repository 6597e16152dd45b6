import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createOffscreenHandler, type OffscreenOptions } from './offscreen';
import { ANSWER_LATE_TEXT, ERROR_TEXTS } from './api/errors';
import type { KeyValueStorage } from './storage';
import { deferred } from './testing/deferred';

// A media recorder whose pieces are whatever the test says it heard.
class FakeRecorder {
  static heard = 'speech';
  static failToCreate: Error | null = null;
  static isTypeSupported = () => true;
  state: 'inactive' | 'recording' = 'inactive';
  mimeType = 'audio/webm;codecs=opus';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  constructor() {
    if (FakeRecorder.failToCreate) throw FakeRecorder.failToCreate;
  }
  start() {
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
    queueMicrotask(() => {
      this.ondataavailable?.({ data: new Blob(FakeRecorder.heard ? [FakeRecorder.heard] : []) });
      this.onstop?.();
    });
  }
}

class FakeStream {
  stopped = 0;
  getTracks() {
    return [{ stop: () => void this.stopped++ }];
  }
}

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

const LANGUAGES = {
  auto_detect: true,
  translation: true,
  languages: [
    { code: 'en', name: 'English' },
    { code: 'fr', name: 'French' },
  ],
};

interface Upload {
  tone: string;
  language: string;
  translate: string;
  auth: string | null;
}

function setup(stored: Record<string, string> = { 'solvari.token': 'tok' }) {
  const values = new Map(Object.entries(stored));
  const storage: KeyValueStorage = {
    get: async (k) => values.get(k) ?? null,
    set: async (k, v) => void values.set(k, v),
    remove: async (k) => void values.delete(k),
  };
  const uploads: Upload[] = [];
  let languagesCalls = 0;
  const service = {
    languages: (): Response | Promise<Response> => json(200, LANGUAGES),
    transcribe: (): Response | Promise<Response> => json(200, { text: 'Hello there.' }),
  };
  const fetchImpl = vi.fn(async (url: string, init?: RequestInit) => {
    if (url.endsWith('/v1/languages')) {
      // The page's own requests, not the client's check of the service beside an upload.
      if (init?.cache !== 'no-store') languagesCalls++;
      return service.languages();
    }
    const form = init?.body as FormData;
    const headers = (init?.headers ?? {}) as Record<string, string>;
    uploads.push({
      tone: String(form.get('tone')),
      language: String(form.get('language')),
      translate: String(form.get('translate')),
      auth: headers.Authorization ?? null,
    });
    return service.transcribe();
  });
  const streams: FakeStream[] = [];
  const mic: { next: (() => Promise<MediaStream>) | null } = { next: null };
  const getStream = () => {
    if (mic.next) {
      const pending = mic.next;
      mic.next = null;
      return pending();
    }
    const s = new FakeStream();
    streams.push(s);
    return Promise.resolve(s as unknown as MediaStream);
  };
  const sent: unknown[] = [];
  const options: OffscreenOptions = { sendMessage: (m) => void sent.push(m), storage, fetchImpl, getStream };
  const { handleOffscreenMessage } = createOffscreenHandler(options);
  const send = (type: string, extra: object = {}) => handleOffscreenMessage({ type, target: 'offscreen', ...extra });
  return { values, service, uploads, streams, mic, sent, send, languagesCalls: () => languagesCalls };
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeRecorder.heard = 'speech';
  FakeRecorder.failToCreate = null;
  vi.stubGlobal('MediaRecorder', FakeRecorder);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('a recording from start to text', () => {
  it('records, ticks once per second, uploads with the preferences of the start and answers the text', async () => {
    const t = setup({ 'solvari.token': 'tok', 'solvari.tone': 'formal', 'solvari.language': 'fr', 'solvari.translate': 'true' });
    expect(await t.send('solvari:record-start')).toEqual({ ok: true });
    await vi.advanceTimersByTimeAsync(2100);
    expect(t.sent).toEqual([0, 1, 2].map((seconds) => ({ type: 'solvari:tick', seconds })));
    // Changed after the start: this recording keeps what was stored then.
    t.values.set('solvari.tone', 'casual');
    expect(await t.send('solvari:record-stop')).toEqual({ text: 'Hello there.' });
    expect(t.uploads).toEqual([{ tone: 'formal', language: 'fr', translate: 'true', auth: 'Bearer tok' }]);
    expect(t.streams[0].stopped).toBe(1);

    // The next recording reads the new values; the languages request is not made again.
    t.values.set('solvari.token', 'tok2');
    expect(await t.send('solvari:record-start')).toEqual({ ok: true });
    expect(await t.send('solvari:record-stop')).toEqual({ text: 'Hello there.' });
    expect(t.uploads[1]).toEqual({ tone: 'casual', language: 'fr', translate: 'true', auth: 'Bearer tok2' });
    expect(t.languagesCalls()).toBe(1);
  });

  it('after a failed languages request sends the stored language unchanged and asks again at the next start', async () => {
    const t = setup({ 'solvari.token': 'tok', 'solvari.language': 'fr', 'solvari.translate': 'true' });
    t.service.languages = () => json(500, { error: 'internal_error' });
    const record = async () => {
      await t.send('solvari:record-start');
      expect(await t.send('solvari:record-stop')).toEqual({ text: 'Hello there.' });
    };
    await record();
    t.service.languages = () => json(200, LANGUAGES);
    await record();
    await record();
    expect(t.uploads.map((u) => [u.language, u.translate])).toEqual([
      ['fr', 'false'],
      ['fr', 'true'],
      ['fr', 'true'],
    ]);
    expect(t.languagesCalls()).toBe(2);
  });

  it('keeps recording past the limit: the limit goes out once and the ticks go on', async () => {
    const t = setup();
    await t.send('solvari:record-start');
    await vi.advanceTimersByTimeAsync(297_100);
    const limits = t.sent.filter((m) => (m as { type: string }).type === 'solvari:limit');
    const seconds = t.sent.flatMap((m) => ('seconds' in (m as object) ? [(m as { seconds: number }).seconds] : []));
    expect(limits).toHaveLength(1);
    expect(seconds).toEqual(Array.from({ length: 298 }, (_, i) => i));
    // The limit message follows the 295 tick.
    expect(t.sent.indexOf(limits[0])).toBe(296);
    expect(t.streams[0].stopped).toBe(0);
    expect(await t.send('solvari:record-stop')).toEqual({ text: 'Hello there.' });
  });
});

describe('start answers', () => {
  it.each([
    ['no stored token', {}, null, { ok: false, error: 'signed_out' }],
    ['an empty token', { 'solvari.token': '' }, null, { ok: false, error: 'signed_out' }],
    ['a refused microphone', undefined, new DOMException('denied', 'NotAllowedError'), { ok: false, error: 'mic_denied' }],
    ['no microphone', undefined, new DOMException('Requested device not found', 'NotFoundError'), { ok: false, error: 'Requested device not found' }],
    ['a plain failure', undefined, 'busy', { ok: false, error: 'Something went wrong.' }],
  ] as const)('%s', async (_name, stored, micError, answer) => {
    const t = setup(stored as Record<string, string> | undefined);
    if (micError) t.mic.next = () => Promise.reject(micError);
    expect(await t.send('solvari:record-start')).toEqual(answer);
    // Nothing is left to stop.
    expect(await t.send('solvari:record-stop')).toEqual({ text: '' });
    expect(t.uploads).toEqual([]);
  });

  it('a recorder that cannot be made answers its message', async () => {
    const t = setup();
    FakeRecorder.failToCreate = new Error('MediaRecorder is not available');
    expect(await t.send('solvari:record-start')).toEqual({ ok: false, error: 'MediaRecorder is not available' });
  });

  it('a start without a token leaves the running recording alone', async () => {
    const t = setup();
    await t.send('solvari:record-start');
    t.values.delete('solvari.token');
    expect(await t.send('solvari:record-start')).toEqual({ ok: false, error: 'signed_out' });
    expect(t.streams).toHaveLength(1);
    expect(t.streams[0].stopped).toBe(0);
    expect(await t.send('solvari:record-stop')).toEqual({ text: 'Hello there.' });
  });
});

describe('stop answers', () => {
  it.each([
    ['no text from the service', () => json(200, { text: '' }), 'speech', { text: '' }],
    ['no text field at all', () => json(200, {}), 'speech', { text: '' }],
    ['a refused token', () => json(401, { error: 'unauthorized' }), 'speech', { error: ERROR_TEXTS.unauthorized, signedOut: true }],
    ['a server failure', () => json(500, { error: 'internal_error' }), 'speech', { error: ERROR_TEXTS.internal_error, signedOut: false }],
    ['no connection', () => Promise.reject(new TypeError('fetch failed')), 'speech', { error: ERROR_TEXTS.network_error, signedOut: false }, true],
    ['every answer lost, the service there', () => Promise.reject(new TypeError('fetch failed')), 'speech', { error: ANSWER_LATE_TEXT, signedOut: false }],
  ] as const)('%s', async (_name, transcribe, heard, answer, down: boolean = false) => {
    const t = setup();
    t.service.transcribe = transcribe;
    if (down) t.service.languages = () => Promise.reject(new TypeError('fetch failed'));
    FakeRecorder.heard = heard;
    await t.send('solvari:record-start');
    const stopped = t.send('solvari:record-stop');
    // Past the longest wait for an upload's answer.
    await vi.advanceTimersByTimeAsync(400_000);
    expect(await stopped).toEqual(answer);
    expect(t.values.get('solvari.token')).toBe('tok');
  });

  it('an empty clip is not uploaded; a second stop answers empty text', async () => {
    const t = setup();
    FakeRecorder.heard = '';
    await t.send('solvari:record-start');
    expect(await t.send('solvari:record-stop')).toEqual({ text: '' });
    expect(t.uploads).toEqual([]);
    expect(await t.send('solvari:record-stop')).toEqual({ text: '' });
  });
});

describe('cancels and overlapping starts', () => {
  it('a cancel while the microphone is asked for: the start still answers ok and the late stream is released', async () => {
    const t = setup();
    const mic = deferred<MediaStream>();
    t.mic.next = () => mic.promise;
    const started = t.send('solvari:record-start');
    await vi.advanceTimersByTimeAsync(0);
    expect(await t.send('solvari:record-cancel')).toEqual({});
    const late = new FakeStream();
    mic.resolve(late as unknown as MediaStream);
    expect(await started).toEqual({ ok: true });
    expect(late.stopped).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.sent).toEqual([]);
    expect(await t.send('solvari:record-stop')).toEqual({ text: '' });
  });

  it('a cancel with nothing recording answers {} and a cancel during the upload leaves the stop its answer', async () => {
    const t = setup();
    expect(await t.send('solvari:record-cancel')).toEqual({});
    const answer = deferred<Response>();
    t.service.transcribe = () => answer.promise;
    await t.send('solvari:record-start');
    const stopped = t.send('solvari:record-stop');
    await vi.advanceTimersByTimeAsync(0);
    expect(await t.send('solvari:record-cancel')).toEqual({});
    answer.resolve(json(200, { text: 'Still here.' }));
    expect(await stopped).toEqual({ text: 'Still here.' });
  });

  it('a failing earlier start does not drop the newer recording', async () => {
    const t = setup();
    const mic = deferred<MediaStream>();
    t.mic.next = () => mic.promise;
    const first = t.send('solvari:record-start');
    await vi.advanceTimersByTimeAsync(0);
    expect(await t.send('solvari:record-start')).toEqual({ ok: true });
    mic.reject(new DOMException('denied', 'NotAllowedError'));
    expect(await first).toEqual({ ok: false, error: 'mic_denied' });
    expect(await t.send('solvari:record-stop')).toEqual({ text: 'Hello there.' });
  });

  it('a new start cancels the recording under way and releases its microphone', async () => {
    const t = setup();
    await t.send('solvari:record-start');
    await t.send('solvari:record-start');
    expect(t.streams.map((s) => s.stopped)).toEqual([1, 0]);
    expect(await t.send('solvari:record-stop')).toEqual({ text: 'Hello there.' });
    expect(t.uploads).toHaveLength(1);
  });
});

describe('copy', () => {
  it.each([
    ['the copy works', () => true],
    ['the copy is refused', () => false],
    ['the copy command throws', () => {
      throw new Error('not allowed');
    }],
  ])('answers {} and leaves the page empty when %s', async (_name, exec) => {
    const t = setup();
    const copied: string[] = [];
    document.execCommand = vi.fn((command: string) => {
      const area = document.querySelector('textarea')!;
      copied.push(`${command}:${area.value.slice(area.selectionStart, area.selectionEnd)}`);
      return exec();
    });
    expect(await t.send('solvari:copy', { text: 'Copy me' })).toEqual({});
    expect(copied).toEqual(['copy:Copy me']);
    expect(document.body.children).toHaveLength(0);
  });
});

describe('the runtime listener', () => {
  async function load() {
    const listeners: ((message: unknown, sender: unknown, reply: (a?: unknown) => void) => unknown)[] = [];
    const runtime = { onMessage: { addListener: vi.fn((l: (typeof listeners)[number]) => listeners.push(l)) }, sendMessage: vi.fn() };
    vi.stubGlobal('chrome', { runtime });
    vi.resetModules();
    await import('./offscreen');
    return { listeners, runtime };
  }

  it.each([
    ['a cancel for this page', { type: 'solvari:record-cancel', target: 'offscreen' }, true, [{}]],
    ['an unknown type for this page', { type: 'solvari:ping', target: 'offscreen' }, true, [undefined]],
    ['a cancel for another page', { type: 'solvari:record-cancel', target: 'background' }, undefined, []],
    ['a message without target', { type: 'solvari:record-cancel' }, undefined, []],
    ['not an object', 'solvari:record-cancel', undefined, []],
    ['nothing', null, undefined, []],
  ])('%s', async (_name, message, returned, answers) => {
    const { listeners } = await load();
    expect(listeners).toHaveLength(1);
    const reply = vi.fn();
    expect(listeners[0](message, {}, reply)).toBe(returned);
    await vi.advanceTimersByTimeAsync(0);
    expect(reply.mock.calls).toEqual(answers.map((a) => [a]));
  });

  it('sends ticks through the runtime and shrugs off a failed delivery', async () => {
    const { listeners, runtime } = await load();
    localStorage.setItem('solvari.token', 'tok');
    runtime.sendMessage.mockImplementation(() => Promise.reject(new Error('Could not establish connection')));
    const mic = new FakeStream();
    vi.stubGlobal('navigator', { mediaDevices: { getUserMedia: vi.fn(async () => mic) } });
    vi.stubGlobal('fetch', vi.fn(async () => json(200, LANGUAGES)));
    const reply = vi.fn();
    listeners[0]({ type: 'solvari:record-start', target: 'offscreen' }, {}, reply);
    await vi.advanceTimersByTimeAsync(600);
    expect(reply).toHaveBeenCalledWith({ ok: true });
    expect(runtime.sendMessage).toHaveBeenCalledWith({ type: 'solvari:tick', seconds: 0 });
    expect(runtime.sendMessage.mock.calls.every(([m]) => !('target' in m))).toBe(true);
    listeners[0]({ type: 'solvari:record-cancel', target: 'offscreen' }, {}, vi.fn());
    expect(mic.stopped).toBe(1);
    localStorage.clear();
  });
});
