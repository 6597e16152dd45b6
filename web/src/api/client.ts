// The one client for every exchange with the service: it builds the URL and
// headers, sends the request, turns every failure into an ApiError and
// parses the answer.
import { readObject } from './answers';
import { MAX_RECORDING_SECONDS } from '../recording';
import {
  ANSWER_LATE,
  ANSWER_LATE_TEXT,
  ApiError,
  NO_ANSWER_TEXT,
  UNREADABLE_ANSWER,
  UNREADABLE_ANSWER_TEXT,
  UNREADABLE_TRANSCRIPT_TEXT,
} from './errors';

export interface AuthResult {
  access_token: string;
}
export interface UsageRecord {
  words_used: number;
  word_limit: number;
}
export interface TranscriptionResult {
  text: string;
  word_count: number;
  language: string;
  translated: boolean;
  usage: UsageRecord;
}
export interface LanguageEntry {
  code: string;
  name: string;
}
export interface LanguagesInfo {
  auto_detect: boolean;
  translation: boolean;
  languages: LanguageEntry[];
}
export interface HistoryItem {
  id: string | number;
  created_at: string;
  status: string;
  text: string;
  word_count: number;
  language: string;
  translated: boolean;
  has_audio: boolean;
  audio_seconds: number | null;
}
export interface ServerSettings {
  save_audio: boolean;
}
export interface DeleteBatchResult {
  deleted: number;
  more: boolean;
}
export interface TranscribeOptions {
  language?: string;
  translate?: boolean;
  // Ends the upload when the dictation is no longer wanted.
  signal?: AbortSignal;
  // The recording's length, which sets how long the answer may take.
  seconds?: number;
}

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export interface ApiOptions {
  baseUrl: string;
  getToken: () => string | null | undefined;
  fetchImpl?: FetchLike;
}

export interface ApiClient {
  register(email: string, password: string): Promise<AuthResult>;
  login(email: string, password: string): Promise<AuthResult>;
  /** Ends the session of the client's token at the service. */
  logout(): Promise<unknown>;
  transcribe(recording: Blob, tone: string, options?: TranscribeOptions): Promise<TranscriptionResult>;
  languages(): Promise<LanguagesInfo>;
  usage(): Promise<UsageRecord>;
  getDictionary(): Promise<{ terms: string[] }>;
  putDictionary(terms: string[]): Promise<{ terms: string[] }>;
  history(limit?: number): Promise<{ items: HistoryItem[] }>;
  historyAudio(id: string | number): Promise<Blob>;
  settings(): Promise<ServerSettings>;
  updateSettings(partial: Partial<ServerSettings>): Promise<unknown>;
  deleteRecordings(): Promise<DeleteBatchResult>;
  deleteHistory(): Promise<DeleteBatchResult>;
  deleteAccount(): Promise<DeleteBatchResult>;
}

interface Send {
  method?: string;
  headers?: Record<string, string>;
  body?: BodyInit;
  signal?: AbortSignal;
  cache?: RequestCache;
}

const networkError = () => new ApiError(0, 'network_error', 'Network request failed.');

// A successful answer whose body is there but cannot be read.
function unreadableAnswer(res: Response, message: string): ApiError {
  return new ApiError(res.status, UNREADABLE_ANSWER, message, undefined, res.headers.get('X-Request-ID') ?? undefined);
}

// A new id for each upload, sent as the form field `request_id`: when the
// connection drops after the service did the work, the same body is sent
// again (by the engine on a kept-alive connection, else by transcribe), and
// the service answers the repeat with what it kept instead of doing it twice.
export function newRequestId(): string {
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// An id as one segment of a request path: "/", "?" and "#" escaped, so the
// request, which carries the user's token, cannot reach another path of the
// service. "." and ".." name no segment at all (the address is resolved
// before it is sent, escaped or not), so no request is made for them.
function pathSegment(id: string | number): string {
  const segment = encodeURIComponent(String(id));
  if (segment === '' || segment === '.' || segment === '..') {
    throw new ApiError(0, 'not_found', 'No such recording.');
  }
  return segment;
}

// How long an upload waits for its answer: a margin for the way there and
// back and a busy service, plus the recording's length again, about what
// recognising it takes on a loaded machine. A recording of unknown length
// counts as the longest one.
export const ANSWER_MARGIN_SECONDS = 15;
export function answerDeadlineMs(seconds: number | undefined): number {
  const length = seconds !== undefined && Number.isFinite(seconds) && seconds >= 0 ? seconds : MAX_RECORDING_SECONDS;
  return (ANSWER_MARGIN_SECONDS + Math.min(length, MAX_RECORDING_SECONDS)) * 1000;
}

// How long any other request waits for its answer before it is given up
// (and aborted, which also frees the engine to send the next request for the
// same address). A recording's audio and a batch of deletions may take
// longer than a small JSON answer.
export const REQUEST_DEADLINE_MS = ANSWER_MARGIN_SECONDS * 1000;
export const LONG_REQUEST_DEADLINE_MS = 2 * REQUEST_DEADLINE_MS;

// How long the check of the service beside an upload may take, and how
// long the upload waits for its answer before it goes out all the same.
const PROBE_DEADLINE_MS = 5000;
const PROBE_HEAD_START_MS = 300;
// The pauses between the sends of an upload whose answer was lost: the
// first resend goes at once, the later ones after a short pause, while the
// service restarts or the network comes back.
const RESEND_PAUSES_MS = [0, 250, 500, 1000];

// Failures of an upload after which the service may have it and have done
// the work: no answer, an answer cut off or unreadable, a gateway's page in
// place of the service's answer.
const isNetworkError = (error: unknown) => error instanceof ApiError && error.code === 'network_error';
// 5xx answers whose body is not the service's JSON: a proxy in front of the
// service speaks for it, and says nothing of what the service did.
const gatewayPages = new WeakSet<ApiError>();
const lostOnTheWay = (error: unknown) =>
  error instanceof ApiError && (isNetworkError(error) || error.code === UNREADABLE_ANSWER || gatewayPages.has(error));

function settledWithin(promise: Promise<unknown>, ms: number): Promise<void> {
  return new Promise((done) => {
    const timer = setTimeout(done, ms);
    void promise.finally(() => {
      clearTimeout(timer);
      done();
    });
  });
}

function pause(ms: number, signal: AbortSignal | undefined): Promise<void> {
  return new Promise((done, fail) => {
    if (signal?.aborted) {
      fail(signal.reason);
      return;
    }
    const stop = () => {
      clearTimeout(timer);
      fail(signal?.reason);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', stop);
      done();
    }, ms);
    signal?.addEventListener('abort', stop, { once: true });
  });
}

export function createApi({ baseUrl, getToken, fetchImpl }: ApiOptions): ApiClient {
  const base = baseUrl.replace(/\/+$/, '');
  const doFetch: FetchLike = fetchImpl ?? ((input, init) => globalThis.fetch(input, init));

  async function request(path: string, { method = 'GET', headers = {}, body, signal, cache }: Send): Promise<Response> {
    const all: Record<string, string> = { ...headers };
    const token = getToken();
    if (token) {
      for (const name of Object.keys(all)) if (name.toLowerCase() === 'authorization') delete all[name];
      all.Authorization = `Bearer ${token}`;
    }
    let res: Response;
    try {
      res = await doFetch(base + path, { method, headers: all, body, signal, ...(cache ? { cache } : {}) });
    } catch (error) {
      // A caller that gave up gets its own abort back, not a network failure.
      if (signal?.aborted) throw error;
      throw networkError();
    }
    if (res.status < 200 || res.status > 299) {
      let text = '';
      try {
        text = await res.text();
      } catch (error) {
        if (signal?.aborted) throw error;
        // an unreadable body counts as empty
      }
      const parsed = parseJson(text);
      const data = readObject(parsed);
      const code = typeof data.error === 'string' ? data.error : 'unknown_error';
      const message =
        typeof data.message === 'string' ? data.message : res.statusText ? res.statusText : 'Request failed.';
      const resetsAt = typeof data.resets_at === 'string' ? data.resets_at : undefined;
      const requestId = res.headers.get('X-Request-ID') ?? undefined;
      const failure = new ApiError(res.status, code, message, resetsAt, requestId);
      if (res.status >= 500 && parsed === undefined) gatewayPages.add(failure);
      throw failure;
    }
    return res;
  }

  async function json<T>(path: string, send: Send = {}, unreadable = UNREADABLE_ANSWER_TEXT): Promise<T> {
    const res = await request(path, send);
    let text: string;
    try {
      text = await res.text();
    } catch (error) {
      if (send.signal?.aborted) throw error;
      // The answer was cut off while its body arrived.
      throw unreadableAnswer(res, unreadable);
    }
    if (text.trim() === '') return {} as T;
    const parsed = parseJson(text);
    // A body that is there but is not JSON did not come from the service as
    // it should (a proxy's page, a truncated write): reading it as an empty
    // answer would tell the user, for instance, that no speech was heard.
    if (parsed === undefined) throw unreadableAnswer(res, unreadable);
    // Only an object carries fields; null, a number or a list reads as empty.
    return readObject(parsed) as T;
  }

  // Runs one request that ends at its deadline, or when the caller gives up
  // (with the caller's own abort); one ended by its deadline fails as late,
  // with the given text. Either way the request is aborted: the engine holds
  // a later GET of the same address for as long as an earlier one is open.
  async function bounded<T>(
    ms: number,
    signal: AbortSignal | undefined,
    run: (signal: AbortSignal) => Promise<T>,
    lateText = NO_ANSWER_TEXT,
  ): Promise<T> {
    const ending = new AbortController();
    const giveUp = () => ending.abort(signal?.reason);
    if (signal?.aborted) giveUp();
    signal?.addEventListener('abort', giveUp);
    let late = false;
    const timer = setTimeout(() => {
      late = true;
      ending.abort();
    }, ms);
    try {
      return await run(ending.signal);
    } catch (error) {
      if (late && !signal?.aborted) throw new ApiError(0, ANSWER_LATE, lateText);
      throw error;
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener('abort', giveUp);
    }
  }

  const jsonWithin = <T>(ms: number, path: string, send: Send = {}): Promise<T> =>
    bounded(ms, undefined, (signal) => json<T>(path, { ...send, signal }));

  // Whether the service answers at all, whatever it answers. A check that
  // gets no answer in time found the service there but busy. It passes by
  // the engine's cache: it must reach the service, and the engine would
  // otherwise hold it behind the page's own request for the same address
  // (or that one behind it).
  async function reachable(signal: AbortSignal): Promise<boolean> {
    try {
      await bounded(PROBE_DEADLINE_MS, signal, async (s) => {
        const res = await request('/v1/languages', { signal: s, cache: 'no-store' });
        // The body is read though nothing in it is needed: the page's engine
        // keeps tens of KiB for every answer whose body is left unread.
        try {
          await res.text();
        } catch {
          // an answer cut off is still an answer
        }
      });
      return true;
    } catch (error) {
      if (signal.aborted) return false;
      return !isNetworkError(error);
    }
  }

  // An upload whose answer is lost on the way is sent again with the same
  // request_id, which the service answers with what it kept instead of doing
  // the work twice, until an answer comes or the upload's wait is spent.
  // Whether the service could be reached is asked as the upload goes out: a
  // failure tells nothing of whether the upload got there, and by the time it
  // comes the service may be down after doing the work. Only when it could
  // not be reached then is the failure "can't reach"; otherwise a wait spent
  // says the words may be in History.
  async function transcribe(form: FormData, options: TranscribeOptions): Promise<TranscriptionResult> {
    const { signal } = options;
    const endsAt = Date.now() + answerDeadlineMs(options.seconds);
    const left = () => endsAt - Date.now();
    const send = () =>
      bounded(
        left(),
        signal,
        (s) => json<TranscriptionResult>('/v1/transcribe', { method: 'POST', body: form, signal: s }, UNREADABLE_TRANSCRIPT_TEXT),
        ANSWER_LATE_TEXT,
      );
    const probe = new AbortController();
    const endProbe = () => probe.abort();
    signal?.addEventListener('abort', endProbe);
    const wasThere = reachable(probe.signal);
    let answered = false;
    let last: unknown;
    try {
      // The check goes first, so that its answer tells how the service was
      // as the upload reached it (a service that does the work and then goes
      // down would not answer a check sent at the same time); the upload
      // does not wait long for it.
      await settledWithin(wasThere, PROBE_HEAD_START_MS);
      if (signal?.aborted) throw signal.reason;
      for (let tries = 0; ; tries++) {
        try {
          return await send();
        } catch (error) {
          if (!lostOnTheWay(error)) throw error;
          last = error;
        }
        if (!isNetworkError(last)) answered = true;
        else if (!answered && !(await wasThere)) {
          if (signal?.aborted) throw signal.reason;
          throw last;
        }
        const wait = RESEND_PAUSES_MS[Math.min(tries, RESEND_PAUSES_MS.length - 1)];
        if (left() <= wait) break;
        if (wait > 0) await pause(wait, signal);
      }
    } finally {
      signal?.removeEventListener('abort', endProbe);
      probe.abort();
    }
    // The wait is spent. An answer that came and could not be read says so;
    // anything else is no answer in time.
    if (last instanceof ApiError && last.code === UNREADABLE_ANSWER) throw last;
    throw new ApiError(0, ANSWER_LATE, ANSWER_LATE_TEXT);
  }

  const withJson = (method: string, value: unknown): Send => ({
    method,
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(value),
  });
  const get = <T>(path: string) => jsonWithin<T>(REQUEST_DEADLINE_MS, path);

  return {
    register: (email, password) => jsonWithin(REQUEST_DEADLINE_MS, '/v1/auth/register', withJson('POST', { email, password })),
    login: (email, password) => jsonWithin(REQUEST_DEADLINE_MS, '/v1/auth/login', withJson('POST', { email, password })),
    logout: () => jsonWithin(REQUEST_DEADLINE_MS, '/v1/auth/logout', { method: 'POST' }),
    transcribe(recording, tone, options = {}) {
      const form = new FormData();
      form.append('audio', recording, recording.type.includes('mp4') ? 'clip.mp4' : 'clip.webm');
      form.append('tone', tone);
      form.append('language', options.language ?? 'auto');
      form.append('translate', options.translate ? 'true' : 'false');
      form.append('request_id', newRequestId());
      return transcribe(form, options);
    },
    languages: () => get('/v1/languages'),
    usage: () => get('/v1/usage'),
    getDictionary: () => get('/v1/dictionary'),
    putDictionary: (terms) => jsonWithin(REQUEST_DEADLINE_MS, '/v1/dictionary', withJson('PUT', { terms })),
    history: (limit = 20) => get(`/v1/history?limit=${limit}`),
    historyAudio: (id) =>
      bounded(LONG_REQUEST_DEADLINE_MS, undefined, async (signal) => {
        const res = await request(`/v1/history/${pathSegment(id)}/audio`, { signal });
        try {
          return await res.blob();
        } catch (error) {
          if (signal.aborted) throw error;
          // The answer was cut off while its body arrived.
          throw unreadableAnswer(res, UNREADABLE_ANSWER_TEXT);
        }
      }),
    settings: () => get('/v1/me/settings'),
    updateSettings: (partial) => jsonWithin(REQUEST_DEADLINE_MS, '/v1/me/settings', withJson('PATCH', partial)),
    deleteRecordings: () => jsonWithin(LONG_REQUEST_DEADLINE_MS, '/v1/me/recordings', { method: 'DELETE' }),
    deleteHistory: () => jsonWithin(LONG_REQUEST_DEADLINE_MS, '/v1/me/history', { method: 'DELETE' }),
    deleteAccount: () => jsonWithin(LONG_REQUEST_DEADLINE_MS, '/v1/me', { method: 'DELETE' }),
  };
}
