import { afterEach, describe, expect, it, vi } from 'vitest';
import { type ApiClient, createApi, LONG_REQUEST_DEADLINE_MS, REQUEST_DEADLINE_MS } from './client';
import {
  ANSWER_LATE_TEXT,
  ApiError,
  ERROR_TEXTS,
  errorMessage,
  UNREADABLE_ANSWER,
  UNREADABLE_ANSWER_TEXT,
} from './errors';

interface Call {
  url: string;
  init: RequestInit;
}

function fakeFetch(respond: () => Response | Promise<Response> = () => new Response('{}', { status: 200 })) {
  const calls: Call[] = [];
  const fetchImpl = vi.fn(async (url: string, init: RequestInit = {}) => {
    calls.push({ url, init });
    return respond();
  });
  return { calls, fetchImpl };
}

const headersOf = (c: Call) => c.init.headers as Record<string, string>;
// The upload among the calls (the check of the service goes beside it).
const uploadOf = (calls: Call[]) => calls.find((c) => c.url.endsWith('/v1/transcribe'))!;

// A body the stream breaks off half-way, as a dropped connection does.
const cutBody = () =>
  new Response(
    new ReadableStream({
      start(c) {
        c.enqueue(new TextEncoder().encode('{"text":"Hello'));
        c.error(new TypeError('network error'));
      },
    }),
    { status: 200, headers: { 'X-Request-ID': 'req-7' } },
  );

describe('createApi requests', () => {
  it('builds every operation from a trimmed base URL', async () => {
    const { calls, fetchImpl } = fakeFetch();
    for (const baseUrl of ['https://api.test', 'https://api.test/', 'https://api.test///']) {
      const api = createApi({ baseUrl, getToken: () => 'tok', fetchImpl });
      await api.register('a@b.c', 'pw');
      await api.login('a@b.c', 'pw');
      await api.logout();
      await api.languages();
      await api.usage();
      await api.getDictionary();
      await api.putDictionary(['x', 'y']);
      await api.history();
      await api.history(50);
      await api.historyAudio('a/b');
      await api.settings();
      await api.updateSettings({ save_audio: false });
      await api.deleteRecordings();
      await api.deleteHistory();
      await api.deleteAccount();
    }
    const expected = [
      ['POST', '/v1/auth/register', '{"email":"a@b.c","password":"pw"}'],
      ['POST', '/v1/auth/login', '{"email":"a@b.c","password":"pw"}'],
      ['POST', '/v1/auth/logout', undefined],
      ['GET', '/v1/languages', undefined],
      ['GET', '/v1/usage', undefined],
      ['GET', '/v1/dictionary', undefined],
      ['PUT', '/v1/dictionary', '{"terms":["x","y"]}'],
      ['GET', '/v1/history?limit=20', undefined],
      ['GET', '/v1/history?limit=50', undefined],
      ['GET', '/v1/history/a%2Fb/audio', undefined],
      ['GET', '/v1/me/settings', undefined],
      ['PATCH', '/v1/me/settings', '{"save_audio":false}'],
      ['DELETE', '/v1/me/recordings', undefined],
      ['DELETE', '/v1/me/history', undefined],
      ['DELETE', '/v1/me', undefined],
    ];
    expect(calls).toHaveLength(expected.length * 3);
    calls.forEach((c, i) => {
      const [method, path, body] = expected[i % expected.length];
      expect([c.init.method, c.url, c.init.body]).toEqual([method, 'https://api.test' + path, body]);
      expect(headersOf(c).Authorization).toBe('Bearer tok');
      if (body !== undefined) expect(headersOf(c)['Content-Type']).toBe('application/json');
      else expect(headersOf(c)['Content-Type']).toBeUndefined();
    });
  });

  it.each([[null], [undefined], ['']])('sends no Authorization header for token %j', async (token) => {
    const { calls, fetchImpl } = fakeFetch();
    await createApi({ baseUrl: 'https://api.test', getToken: () => token, fetchImpl }).login('a', 'b');
    expect(Object.keys(headersOf(calls[0])).map((k) => k.toLowerCase())).not.toContain('authorization');
  });

  it('asks for the token anew on every request', async () => {
    const { calls, fetchImpl } = fakeFetch();
    let token = 'one';
    const api = createApi({ baseUrl: 'https://api.test', getToken: () => token, fetchImpl });
    await api.usage();
    token = 'two';
    await api.usage();
    expect(calls.map((c) => headersOf(c).Authorization)).toEqual(['Bearer one', 'Bearer two']);
  });

  it.each([
    ['audio/mp4', 'clip.mp4'],
    ['audio/webm;codecs=opus', 'clip.webm'],
    ['', 'clip.webm'],
  ])('uploads a %j recording as %s with parts in order and no content type', async (type, name) => {
    const { calls, fetchImpl } = fakeFetch();
    const api = createApi({ baseUrl: 'https://api.test', getToken: () => 't', fetchImpl });
    await api.transcribe(new Blob(['abc'], { type }), 'formal');
    const form = uploadOf(calls).init.body as FormData;
    expect([...form.keys()]).toEqual(['audio', 'tone', 'language', 'translate', 'request_id']);
    expect((form.get('audio') as File).name).toBe(name);
    expect((form.get('audio') as File).type).toBe(type);
    expect([form.get('tone'), form.get('language'), form.get('translate')]).toEqual(['formal', 'auto', 'false']);
    expect(headersOf(uploadOf(calls))['Content-Type']).toBeUndefined();
  });

  // The address as the web view sends it: dot segments resolved, "?" and "#"
  // starting the query and fragment. The token goes wherever that is.
  it.each([
    [42, '/v1/history/42/audio'],
    ['a/b', '/v1/history/a%2Fb/audio'],
    ['../../me', '/v1/history/..%2F..%2Fme/audio'],
    ['x?limit=1', '/v1/history/x%3Flimit%3D1/audio'],
    ['x#y', '/v1/history/x%23y/audio'],
    ['50%', '/v1/history/50%25/audio'],
  ])('asks for the recording of id %j at its own path', async (id, path) => {
    const { calls, fetchImpl } = fakeFetch();
    await createApi({ baseUrl: 'https://api.test', getToken: () => 't', fetchImpl }).historyAudio(id);
    const sent = new URL(calls[0].url);
    expect([sent.pathname, sent.search, sent.hash]).toEqual([path, '', '']);
  });

  it.each([['.'], ['..'], ['']])('sends nothing for the id %j, which names no path segment', async (id) => {
    const { calls, fetchImpl } = fakeFetch();
    const err = await createApi({ baseUrl: 'https://api.test', getToken: () => 't', fetchImpl }).historyAudio(id).catch((e) => e);
    expect(calls).toHaveLength(0);
    expect(errorMessage(err)).toBe(ERROR_TEXTS.not_found);
  });

  it('sends the given language and translation', async () => {
    const { calls, fetchImpl } = fakeFetch();
    const api = createApi({ baseUrl: 'https://api.test', getToken: () => 't', fetchImpl });
    await api.transcribe(new Blob(['a']), 'casual', { language: 'de', translate: true });
    const form = uploadOf(calls).init.body as FormData;
    expect([form.get('language'), form.get('translate')]).toEqual(['de', 'true']);
  });

  it('gives each upload a request id of its own', async () => {
    const { calls, fetchImpl } = fakeFetch();
    const api = createApi({ baseUrl: 'https://api.test', getToken: () => 't', fetchImpl });
    for (let i = 0; i < 3; i++) await api.transcribe(new Blob(['a']), 'neutral');
    const ids = calls.filter((c) => c.url.endsWith('/v1/transcribe')).map((c) => (c.init.body as FormData).get('request_id'));
    ids.forEach((id) => expect(id).toMatch(/^[0-9a-f]{32}$/));
    expect(new Set(ids).size).toBe(3);
  });

  it('ends an upload through its signal with the abort itself, not a network failure', async () => {
    const fetchImpl = vi.fn(
      (_url: string, init?: RequestInit) =>
        new Promise<Response>((_ok, fail) => init?.signal?.addEventListener('abort', () => fail(init.signal!.reason))),
    );
    const abort = new AbortController();
    const api = createApi({ baseUrl: 'https://api.test', getToken: () => 't', fetchImpl });
    const upload = api.transcribe(new Blob(['a']), 'neutral', { signal: abort.signal });
    // The check of the service goes first; the upload follows when it gets no answer for a moment.
    await vi.waitFor(() => expect(fetchImpl).toHaveBeenCalledTimes(2));
    abort.abort();
    expect(fetchImpl.mock.calls.map(([url, init]) => [url, init?.signal?.aborted])).toEqual([
      ['https://api.test/v1/languages', true],
      ['https://api.test/v1/transcribe', true],
    ]);
    await expect(upload).rejects.toMatchObject({ name: 'AbortError' });
  });

  it('uses the page fetch when none is given', async () => {
    const spy = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('{"terms":["a"]}'));
    try {
      expect(await createApi({ baseUrl: 'https://x', getToken: () => null }).getDictionary()).toEqual({ terms: ['a'] });
      expect(spy).toHaveBeenCalledWith('https://x/v1/dictionary', expect.anything());
    } finally {
      spy.mockRestore();
    }
  });
});

describe('createApi answers', () => {
  const api = (respond: () => Response | Promise<Response>) =>
    createApi({ baseUrl: 'https://api.test', getToken: () => null, fetchImpl: fakeFetch(respond).fetchImpl });

  it.each([
    ['a 204', () => new Response(null, { status: 204 })],
    ['an empty 200', () => new Response('', { status: 200 })],
    ['a 200 of white space', () => new Response(' \r\n', { status: 200 })],
    ['a 200 of null', () => new Response('null', { status: 200 })],
    ['a 200 of a number', () => new Response('42', { status: 200 })],
    ['a 200 of a list', () => new Response('[{"text":"hi"}]', { status: 200 })],
  ])('reads %s as an empty object', async (_name, respond) => {
    expect(await api(respond).usage()).toEqual({});
  });

  it.each([
    ['an HTML page', () => new Response('<html><body>Welcome to the hotel network</body></html>', { status: 200 })],
    ['a cut-off object', () => new Response('{"text":"Hello the', { status: 200 })],
    ['cut off on the way', cutBody],
  ])('a 200 that is %s is an unreadable answer, never an empty transcript or an unreachable server', async (_name, respond) => {
    vi.useFakeTimers();
    const upload = api(respond).transcribe(new Blob(['x']), 'neutral').catch((e) => e);
    await vi.runAllTimersAsync();
    vi.useRealTimers();
    const err = await upload;
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ status: 200, code: UNREADABLE_ANSWER });
    expect(errorMessage(err)).toBe("The server answered, but its answer could not be read. Your words may be in History.");
    // Other operations say the first half only: no words went up with them.
    expect(errorMessage(await api(respond).usage().catch((e) => e))).toBe(UNREADABLE_ANSWER_TEXT);
  });

  it('keeps the reference of an unreadable answer', async () => {
    expect(await api(cutBody).usage().catch((e) => e)).toMatchObject({ requestId: 'req-7' });
  });

  it('an audio answer cut off on the way is unreadable, not an unreachable server', async () => {
    const err = await api(cutBody).historyAudio(1).catch((e) => e);
    expect(err).toMatchObject({ status: 200, code: UNREADABLE_ANSWER, requestId: 'req-7' });
    expect(errorMessage(err)).toBe(UNREADABLE_ANSWER_TEXT);
  });

  it('returns the audio body as binary with its media type', async () => {
    const blob = await api(() => new Response(new Uint8Array([1, 2, 3]), { headers: { 'Content-Type': 'audio/webm' } })).historyAudio(1);
    expect(blob.type).toBe('audio/webm');
    expect(blob.size).toBe(3);
  });

  it('fails with network_error when nothing is answered', async () => {
    const err = await api(() => Promise.reject(new TypeError('Failed to fetch'))).usage().catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ name: 'ApiError', status: 0, code: 'network_error', message: 'Network request failed.', resetsAt: undefined, requestId: undefined });
  });

  it.each([
    ['JSON error body', '{"error":"email_taken","message":"taken!"}', 409, 'Conflict', {}, { code: 'email_taken', message: 'taken!' }],
    ['empty message text is kept', '{"error":"x","message":""}', 400, 'Bad Request', {}, { code: 'x', message: '' }],
    ['HTML body', '<h1>oops</h1>', 502, 'Bad Gateway', {}, { code: 'unknown_error', message: 'Bad Gateway' }],
    ['HTML body, no status text', '<h1>oops</h1>', 502, '', {}, { code: 'unknown_error', message: 'Request failed.' }],
    ['null body', 'null', 500, '', {}, { code: 'unknown_error', message: 'Request failed.' }],
    ['number body', '42', 500, 'Err', {}, { code: 'unknown_error', message: 'Err' }],
    ['list body', '["error"]', 500, 'Err', {}, { code: 'unknown_error', message: 'Err' }],
    ['non-text fields', '{"error":5,"message":7,"resets_at":1700000000}', 429, 'Too Many', {}, { code: 'unknown_error', message: 'Too Many', resetsAt: undefined }],
    ['reset time and request id', '{"error":"quota_exceeded","message":"m","resets_at":"2030-01-01T00:00:00Z"}', 429, '', { 'X-Request-ID': 'r1' }, { resetsAt: '2030-01-01T00:00:00Z', requestId: 'r1' }],
  ])('turns a failed answer with %s into an ApiError', async (_name, body, status, statusText, headers, expected) => {
    const err = await api(() => new Response(body, { status, statusText, headers })).usage().catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ status, ...expected });
  });
});

describe('transcribe when the answer does not come', () => {
  afterEach(() => vi.useRealTimers());

  type Answer = () => Response | Promise<Response>;
  const ok: Answer = () => new Response('{"text":"hi"}', { status: 200 });
  const lost: Answer = () => Promise.reject(new TypeError('Failed to fetch'));
  const cut: Answer = cutBody;
  const quota: Answer = () => new Response('{"error":"quota_exceeded","message":"m"}', { status: 429 });
  const gatewayPage: Answer = () =>
    new Response('<html><body><h1>502 Bad Gateway</h1></body></html>', { status: 502, statusText: 'Bad Gateway', headers: { 'Content-Type': 'text/html' } });
  const serviceFailure: Answer = () => new Response('{"error":"internal_error","message":"m"}', { status: 502 });
  const languages: Answer = () => new Response('{"languages":[]}', { status: 200 });
  // Every request fails while the service is down (from the first upload's
  // loss until `upAgainMs` later).
  const downFor = (ms: number): Answer[] => {
    let upAt: number | undefined;
    const down: Answer = () => {
      upAt ??= Date.now() + ms;
      return Date.now() < upAt ? lost() : ok();
    };
    return [lost, down];
  };

  // The uploads take the answers in turn, the last one again and again; the
  // check of the service (GET /v1/languages) takes `probe`.
  function service(answers: Answer[], probe: Answer = languages) {
    const calls: Call[] = [];
    const fetchImpl = vi.fn(async (url: string, init: RequestInit = {}) => {
      calls.push({ url, init });
      if (url.endsWith('/v1/languages')) return probe();
      const [next] = answers.length > 1 ? answers.splice(0, 1) : answers;
      if (!next) throw new Error(`unexpected request ${url}`);
      return next();
    });
    const api = createApi({ baseUrl: 'https://api.test', getToken: () => 't', fetchImpl });
    const uploads = () => calls.filter((c) => c.url.endsWith('/v1/transcribe'));
    return { api, uploads };
  }

  // A recording of 4 s: the whole exchange may take 19 s.
  it.each([
    ['lost, then answered', [lost, ok], { text: 'hi' }],
    ['cut off, then answered', [cut, ok], { text: 'hi' }],
    ['a gateway\'s page, then answered', [gatewayPage, ok], { text: 'hi' }],
    ['lost, the service down for 3 s, then answered', downFor(3000), { text: 'hi' }],
    ['lost, the service down for longer than the wait', downFor(60_000), { code: 'answer_late', message: ANSWER_LATE_TEXT }],
    ['a gateway\'s page for the whole wait', [gatewayPage], { code: 'answer_late', message: ANSWER_LATE_TEXT }],
    ['cut off for the whole wait', [cut], { code: UNREADABLE_ANSWER, message: `${UNREADABLE_ANSWER_TEXT} Your words may be in History.` }],
  ] as const)('%s: sent again with the same request id until the answer comes or the wait is spent', async (_name, answers, expected) => {
    vi.useFakeTimers();
    const { api, uploads } = service([...answers]);
    const start = Date.now();
    const outcome = api.transcribe(new Blob(['a']), 'neutral', { seconds: 4 }).catch((e) => e);
    await vi.runAllTimersAsync();
    expect(await outcome).toMatchObject(expected);
    expect(Date.now() - start).toBeLessThanOrEqual(19_000);
    expect(uploads().length).toBeGreaterThan(1);
    expect(new Set(uploads().map((c) => (c.init.body as FormData).get('request_id'))).size).toBe(1);
    expect(errorMessage(await outcome)).not.toMatch(/Can't reach/);
  });

  it.each([
    ['the service refuses', [quota], lost, { code: 'quota_exceeded' }],
    ['the service itself fails', [serviceFailure], languages, { code: 'internal_error', status: 502 }],
    ['no service, then or now', [lost], lost, { code: 'network_error', message: 'Network request failed.' }],
  ] as const)('%s: one upload, its failure shown', async (_name, answers, probe, expected) => {
    const { api, uploads } = service([...answers], probe);
    expect(await api.transcribe(new Blob(['a']), 'neutral').catch((e) => e)).toMatchObject(expected);
    expect(uploads()).toHaveLength(1);
  });

  it('asks whether the service is there beside the first upload only, and reads its whole answer', async () => {
    const probe = new Response('{"languages":[]}', { status: 200 });
    const { api, uploads } = service([lost, lost, ok], () => probe);
    vi.useFakeTimers();
    const outcome = api.transcribe(new Blob(['a']), 'neutral');
    await vi.runAllTimersAsync();
    expect(await outcome).toMatchObject({ text: 'hi' });
    expect(uploads()).toHaveLength(3);
    expect(probe.bodyUsed).toBe(true);
  });

  it('ends an upload nobody answers at 15 s plus the recording length and says it was late', async () => {
    vi.useFakeTimers();
    const ended: number[] = [];
    const fetchImpl = vi.fn(
      (url: string, init?: RequestInit) =>
        url.endsWith('/v1/languages')
          ? Promise.resolve(languages())
          : new Promise<Response>((_ok, fail) =>
              init?.signal?.addEventListener('abort', () => {
                ended.push(Date.now());
                fail(new DOMException('aborted', 'AbortError'));
              }),
            ),
    );
    const api = createApi({ baseUrl: 'https://api.test', getToken: () => 't', fetchImpl });
    const start = Date.now();
    const upload = api.transcribe(new Blob(['a']), 'neutral', { seconds: 4 }).catch((e) => e);
    await vi.runAllTimersAsync();
    expect(await upload).toMatchObject({ code: 'answer_late', message: ANSWER_LATE_TEXT });
    expect(ended.map((t) => t - start)).toEqual([19_000]);
    expect(errorMessage(await upload)).toBe("The Solvari server didn't answer in time. Your words may be in History.");
  });

  it('gives the caller its own abort during a resend and during a pause between sends', async () => {
    for (const during of ['resend', 'pause'] as const) {
      const abort = new AbortController();
      let tries = 0;
      const fetchImpl = vi.fn((url: string, init?: RequestInit) => {
        if (url.endsWith('/v1/languages')) return Promise.resolve(languages());
        if (++tries === 1 || during === 'pause') return Promise.reject(new TypeError('Failed to fetch'));
        return new Promise<Response>((_ok, fail) => init?.signal?.addEventListener('abort', () => fail(init.signal!.reason)));
      });
      const api = createApi({ baseUrl: 'https://api.test', getToken: () => 't', fetchImpl });
      const upload = api.transcribe(new Blob(['a']), 'neutral', { signal: abort.signal });
      const uploads = () => fetchImpl.mock.calls.filter(([url]) => url.endsWith('/v1/transcribe')).length;
      await vi.waitFor(() => expect(uploads()).toBe(2));
      const reason = new DOMException('gone', 'AbortError');
      abort.abort(reason);
      await expect(upload).rejects.toBe(reason);
      expect(uploads()).toBe(2);
    }
  });
});

describe('every other request has a deadline', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ['login', (api: ApiClient) => api.login('a@b.c', 'pw'), REQUEST_DEADLINE_MS],
    ['history', (api: ApiClient) => api.history(50), REQUEST_DEADLINE_MS],
    ['the dictionary', (api: ApiClient) => api.getDictionary(), REQUEST_DEADLINE_MS],
    ['a recording', (api: ApiClient) => api.historyAudio(1), LONG_REQUEST_DEADLINE_MS],
    ['a batch of deletions', (api: ApiClient) => api.deleteHistory(), LONG_REQUEST_DEADLINE_MS],
  ] as const)('%s that gets no answer is aborted at its deadline and says so', async (_name, call, deadline) => {
    vi.useFakeTimers();
    const signals: AbortSignal[] = [];
    const fetchImpl = vi.fn(
      (_url: string, init?: RequestInit) =>
        new Promise<Response>((_ok, fail) => {
          signals.push(init!.signal!);
          init!.signal!.addEventListener('abort', () => fail(new DOMException('aborted', 'AbortError')));
        }),
    );
    const outcome = call(createApi({ baseUrl: 'https://api.test', getToken: () => 't', fetchImpl })).catch((e) => e);
    await vi.advanceTimersByTimeAsync(deadline - 1);
    expect(signals.map((s) => s.aborted)).toEqual([false]);
    await vi.advanceTimersByTimeAsync(1);
    expect(signals.map((s) => s.aborted)).toEqual([true]);
    const err = await outcome;
    expect(err).toBeInstanceOf(ApiError);
    expect(errorMessage(err)).toBe("The Solvari server didn't answer in time. Please try again.");
  });

  it('a body that never ends is given up on at the deadline too', async () => {
    vi.useFakeTimers();
    const fetchImpl = vi.fn(async (_url: string, init?: RequestInit) => {
      const body = new ReadableStream({
        start(c) {
          c.enqueue(new TextEncoder().encode('{"items":['));
          init!.signal!.addEventListener('abort', () => c.error(new DOMException('aborted', 'AbortError')));
        },
      });
      return new Response(body, { status: 200 });
    });
    const outcome = createApi({ baseUrl: 'https://api.test', getToken: () => 't', fetchImpl }).history().catch((e) => e);
    await vi.advanceTimersByTimeAsync(REQUEST_DEADLINE_MS);
    expect(errorMessage(await outcome)).toBe("The Solvari server didn't answer in time. Please try again.");
  });
});
