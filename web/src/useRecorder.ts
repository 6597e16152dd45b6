// Service client, error texts, local settings and microphone helpers shared by
// every page (main window, pill, extension recorder). Keep this module free of
// page-specific imports and of React: it is loaded as its own chunk by each
// page, and only the main window runs React (its recorder hook is in
// recorderHook.ts).
export const STORAGE_PREFIX = 'solvari.';

// ---------------------------------------------------------------------------
// Service errors

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly resetsAt?: string;
  readonly requestId?: string;

  constructor(status: number, code: string, message: string, resetsAt?: string, requestId?: string) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.resetsAt = resetsAt;
    this.requestId = requestId;
  }
}

export const ERROR_TEXTS: Readonly<Record<string, string>> = {
  network_error: "Can't reach the Solvari server. Check the server URL and your connection.",
  unauthorized: 'Your session has expired. Please sign in again.',
  invalid_credentials: 'Wrong email or password.',
  email_taken: 'An account with this email already exists.',
  quota_exceeded: "You've used all your free words for this week.",
  audio_too_large: 'That recording is too large.',
  unsupported_media: "This recording format isn't supported.",
  invalid_audio: "The recording couldn't be read. Try again, or record for a little longer.",
  stt_failed: 'Speech recognition failed. Please try again.',
  internal_error: 'Something went wrong on the server.',
  unsupported_language: "This server doesn't support that language. Choose another one or Auto-detect.",
  translation_unavailable: "Translation to English isn't available on this server.",
  audio_expired: 'This recording is older than 30 days and can no longer be played.',
  storage_failed: "The recording couldn't be loaded. Please try again.",
  delete_failed: "Some items couldn't be deleted. Please try again; nothing already deleted is lost.",
  not_found: "That recording isn't available.",
};

const MIC_DENIED_TEXT = 'Microphone access was denied. Allow it in your browser or system settings.';
const FALLBACK_TEXT = 'Something went wrong.';

function textFor(code: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(ERROR_TEXTS, code) ? ERROR_TEXTS[code] : undefined;
}

// A message of blanks alone would show as an empty alert.
const hasText = (message: string) => message.trim() !== '';

// What to say for a failure whose message is empty: its code when the
// service sent one, since that is all there is to tell it by.
function codeText(code: string): string {
  return code.trim() !== '' && code !== 'unknown_error' ? `Request failed (${code}).` : 'Request failed.';
}

export function localDateTime(text: string): string {
  const when = new Date(text);
  // An unreadable time is shown as the service sent it rather than "Invalid Date".
  return Number.isNaN(when.getTime()) ? text : when.toLocaleString();
}

// The one rule that turns any failure into the sentence shown to the user.
export function errorMessage(error: unknown): string {
  try {
    if (error instanceof ApiError) {
      if (error.code === 'quota_exceeded' && error.resetsAt) {
        return `${ERROR_TEXTS.quota_exceeded} It resets ${localDateTime(error.resetsAt)}.`;
      }
      let text = textFor(error.code) ?? (hasText(error.message) ? error.message : codeText(error.code));
      if (error.status >= 500 && error.requestId) text += ` (Ref: ${error.requestId})`;
      return text;
    }
    if (typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'NotAllowedError') {
      return MIC_DENIED_TEXT;
    }
    if (error instanceof Error || (typeof DOMException !== 'undefined' && error instanceof DOMException)) {
      const message = String(error.message);
      if (hasText(message)) return message;
    }
  } catch {
    // fall through: this rule never fails
  }
  return FALLBACK_TEXT;
}

export function isUnauthorized(error: unknown): boolean {
  return error instanceof ApiError && error.code === 'unauthorized';
}

// ---------------------------------------------------------------------------
// Service client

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
}

const networkError = () => new ApiError(0, 'network_error', 'Network request failed.');

// A successful answer whose body is there but cannot be read (not JSON, or cut
// off on the way): the service got the request and may well have done the
// work, so this is no "can't reach the server". The code has no row of its
// own in ERROR_TEXTS: the message is the text shown.
export const UNREADABLE_ANSWER = 'unreadable_answer';
export const UNREADABLE_ANSWER_TEXT = 'The server answered, but its answer could not be read.';
export const UNREADABLE_TRANSCRIPT_TEXT = `${UNREADABLE_ANSWER_TEXT} Your words may be in History.`;

function unreadableAnswer(res: Response, message: string): ApiError {
  return new ApiError(res.status, UNREADABLE_ANSWER, message, undefined, res.headers.get('X-Request-ID') ?? undefined);
}

// A new id for each upload, sent as the form field `request_id`: when the
// connection drops after the service did the work, the engine sends the same
// body again, and the service can tell the repeat from a new dictation.
export function newRequestId(): string {
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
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

export function createApi({ baseUrl, getToken, fetchImpl }: ApiOptions): ApiClient {
  const base = baseUrl.replace(/\/+$/, '');
  const doFetch: FetchLike = fetchImpl ?? ((input, init) => globalThis.fetch(input, init));

  async function request(path: string, { method = 'GET', headers = {}, body, signal }: Send): Promise<Response> {
    const all: Record<string, string> = { ...headers };
    const token = getToken();
    if (token) {
      for (const name of Object.keys(all)) if (name.toLowerCase() === 'authorization') delete all[name];
      all.Authorization = `Bearer ${token}`;
    }
    let res: Response;
    try {
      res = await doFetch(base + path, { method, headers: all, body, signal });
    } catch (error) {
      // A caller that gave up gets its own abort back, not a network failure.
      if (signal?.aborted) throw error;
      throw networkError();
    }
    if (res.status < 200 || res.status > 299) {
      let text = '';
      try {
        text = await res.text();
      } catch {
        // an unreadable body counts as empty
      }
      const parsed = parseJson(text);
      const data = isObject(parsed) ? parsed : {};
      const code = typeof data.error === 'string' ? data.error : 'unknown_error';
      const message =
        typeof data.message === 'string' ? data.message : res.statusText ? res.statusText : 'Request failed.';
      const resetsAt = typeof data.resets_at === 'string' ? data.resets_at : undefined;
      const requestId = res.headers.get('X-Request-ID') ?? undefined;
      throw new ApiError(res.status, code, message, resetsAt, requestId);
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
    return (isObject(parsed) ? parsed : {}) as T;
  }

  const withJson = (method: string, value: unknown): Send => ({
    method,
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(value),
  });

  return {
    register: (email, password) => json('/v1/auth/register', withJson('POST', { email, password })),
    login: (email, password) => json('/v1/auth/login', withJson('POST', { email, password })),
    logout: () => json('/v1/auth/logout', { method: 'POST' }),
    transcribe(recording, tone, options = {}) {
      const form = new FormData();
      form.append('audio', recording, recording.type.includes('mp4') ? 'clip.mp4' : 'clip.webm');
      form.append('tone', tone);
      form.append('language', options.language ?? 'auto');
      form.append('translate', options.translate ? 'true' : 'false');
      form.append('request_id', newRequestId());
      return json('/v1/transcribe', { method: 'POST', body: form, signal: options.signal }, UNREADABLE_TRANSCRIPT_TEXT);
    },
    languages: () => json('/v1/languages'),
    usage: () => json('/v1/usage'),
    getDictionary: () => json('/v1/dictionary'),
    putDictionary: (terms) => json('/v1/dictionary', withJson('PUT', { terms })),
    history: (limit = 20) => json(`/v1/history?limit=${limit}`),
    async historyAudio(id) {
      const res = await request(`/v1/history/${pathSegment(id)}/audio`, {});
      try {
        return await res.blob();
      } catch {
        throw networkError();
      }
    },
    settings: () => json('/v1/me/settings'),
    updateSettings: (partial) => json('/v1/me/settings', withJson('PATCH', partial)),
    deleteRecordings: () => json('/v1/me/recordings', { method: 'DELETE' }),
    deleteHistory: () => json('/v1/me/history', { method: 'DELETE' }),
    deleteAccount: () => json('/v1/me', { method: 'DELETE' }),
  };
}

// One request shared by every caller until it succeeds. A failed one (the
// service not up yet at login, the network down, an expired sign-in) is
// forgotten once it has settled, so the next caller asks again instead of
// living with that failure for the life of the page; until then it reads as
// null.
export function keptOnSuccess<T>(): (load: () => Promise<T>) => Promise<T | null> {
  let kept: Promise<T | null> | null = null;
  return (load) => {
    if (!kept) {
      const attempt: Promise<T | null> = new Promise<T>((resolve) => resolve(load())).catch(() => {
        if (kept === attempt) kept = null;
        return null;
      });
      kept = attempt;
    }
    return kept;
  };
}

// ---------------------------------------------------------------------------
// Reading answers
//
// The answer types above are what the service promises. Screens read what
// actually came field by field: a field that is missing or of another type
// reads as absent, so a partial answer never breaks a screen.

export function readObject(value: unknown): Record<string, unknown> {
  return isObject(value) ? value : {};
}

export function readText(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

export function readNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

export function readList(value: unknown): unknown[] | undefined {
  return Array.isArray(value) ? value : undefined;
}

// The weekly quota, or null unless both counts came.
export function readUsage(value: unknown): UsageRecord | null {
  const answer = readObject(value);
  const used = readNumber(answer.words_used);
  const limit = readNumber(answer.word_limit);
  return used === undefined || limit === undefined ? null : { words_used: used, word_limit: limit };
}

// ---------------------------------------------------------------------------
// Local settings

export const STORAGE_KEYS = {
  token: 'solvari.token',
  tone: 'solvari.tone',
  autoCopy: 'solvari.autoCopy',
  language: 'solvari.language',
  translate: 'solvari.translate',
  shortcut: 'solvari.shortcut',
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

// Texts under keys; `get` answers null for a missing key.
export interface KeyValueStorage {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  remove(key: string): Promise<void>;
}

// Local storage can be switched off or refuse access; every such failure
// reads as a missing key and a lost write, never as an error.
export const webStorage: KeyValueStorage = {
  async get(key) {
    try {
      return globalThis.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  async set(key, value) {
    try {
      globalThis.localStorage.setItem(key, value);
    } catch {
      // lost, by design
    }
  },
  async remove(key) {
    try {
      globalThis.localStorage.removeItem(key);
    } catch {
      // kept, by design
    }
  },
};

export const TONES = ['casual', 'neutral', 'formal'] as const;
export type Tone = (typeof TONES)[number];

export interface DictationPreferences {
  tone: Tone;
  language: string;
  translate: boolean;
}

export function resolveLanguage(language: string, info?: LanguagesInfo | null): string {
  if (!info) return language;
  const fallback = info.auto_detect === true ? 'auto' : 'en';
  if (language === 'auto') return fallback;
  const listed = Array.isArray(info.languages) ? info.languages : [];
  return listed.some((entry) => entry?.code === language) ? language : fallback;
}

export async function loadPreferences(storage: KeyValueStorage, info?: LanguagesInfo | null): Promise<DictationPreferences> {
  const [tone, language, translate] = await Promise.all([
    storage.get(STORAGE_KEYS.tone),
    storage.get(STORAGE_KEYS.language),
    storage.get(STORAGE_KEYS.translate),
  ]);
  return {
    tone: (TONES as readonly string[]).includes(tone ?? '') ? (tone as Tone) : 'neutral',
    language: resolveLanguage(language ?? 'auto', info),
    translate: translate === 'true' && info?.translation === true,
  };
}

// ---------------------------------------------------------------------------
// Platform (the host the page runs in)

export type PlatformKind = 'web' | 'extension' | 'desktop' | 'mobile';

export interface ShortcutChoiceResult {
  ok: boolean;
  reason?: 'taken';
}

export interface PlatformShortcuts {
  kind: 'desktop' | 'extension';
  mac: boolean;
  current(): Promise<string | null>;
  choose?(accelerator: string): Promise<ShortcutChoiceResult>;
  autostart?: { get(): Promise<boolean>; set(on: boolean): Promise<void> };
  openChromeShortcuts?(): Promise<void>;
  micButton?: { get(): Promise<boolean>; set(on: boolean): Promise<boolean> };
}

export interface PlatformUpdates {
  pending(): Promise<string | null>;
  onAvailable(callback: (version: string) => void): Promise<() => void>;
  install(): Promise<void>;
}

export interface Platform {
  kind: PlatformKind;
  storage: KeyValueStorage;
  copyText(text: string): Promise<void>;
  ensureMicPermission(): Promise<boolean>;
  shortcuts?: PlatformShortcuts;
  updates?: PlatformUpdates;
}

export const webPlatform: Platform = {
  kind: 'web',
  storage: webStorage,
  async copyText(text) {
    await globalThis.navigator.clipboard.writeText(text);
  },
  ensureMicPermission: async () => true,
};

// ---------------------------------------------------------------------------
// Recording format and microphone

export const MIME_PREFERENCES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'] as const;

function recorderSupports(type: string): boolean {
  try {
    return typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported(type);
  } catch {
    return false;
  }
}

export function pickMimeType(test: (type: string) => boolean = recorderSupports): string {
  return MIME_PREFERENCES.find((type) => test(type)) ?? '';
}

// The microphone alone, with noise suppression and gain control but without
// echo cancellation: a dictation has no far end whose sound could come back
// through the microphone, and the engine's echo canceller keeps about
// 0.85 MiB of every recording after its track has stopped, so a page that
// records all day would grow without bound.
export const MIC_CONSTRAINTS = { audio: { echoCancellation: false }, video: false } as const;

export async function getMicStream(): Promise<MediaStream> {
  return globalThis.navigator.mediaDevices.getUserMedia(MIC_CONSTRAINTS);
}

export function stopStream(stream: MediaStream | null | undefined): void {
  stream?.getTracks().forEach((track) => track.stop());
}

// ---------------------------------------------------------------------------
// Recorder hook

// Just under five minutes, so a clip stays below the service's upload limits.
export const MAX_RECORDING_SECONDS = 295;
export const TIMESLICE_MS = 250;

export type RecorderState = 'idle' | 'requesting' | 'recording' | 'uploading' | 'done' | 'error';

export interface RecorderOptions {
  onAudio: (clip: Blob) => Promise<unknown> | unknown;
  getStream?: () => Promise<MediaStream>;
  maxSeconds?: number;
}

export interface Recorder {
  state: RecorderState;
  error: unknown;
  elapsed: number;
  start: () => Promise<void>;
  stop: () => void;
}
