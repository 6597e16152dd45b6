#!/usr/bin/env node
// The local Solvari service: the HTTP interface the pages use, its data in
// an SQLite database under the user's data folder, speech recognised on this
// machine, plus a control interface for tests under CONTROL_PREFIX. See
// README.md in this folder.
import http from 'node:http';
import { randomBytes, scrypt as scryptCb, timingSafeEqual, randomUUID } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { dirname, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { openStore, defaultDataDir, StoreError } from './store.mjs';
import { cleanText, createRecognizer, decodeAudio, DecodeError, secondsOf } from './recognizer.mjs';

const scrypt = promisify(scryptCb);

export const CONTROL_PREFIX = '/__control/';
export const DEFAULT_TRANSCRIPT = 'This is a dictation test.';
export const MAX_JSON_BYTES = 64 * 1024;
// A full dictionary (1,000 terms of 100 characters, each character escaped
// as \uXXXX at worst) fits.
export const MAX_DICTIONARY_BYTES = 1024 * 1024;
export const MAX_TERMS = 1000;
export const MAX_TERM_LENGTH = 100;
export const MAX_AUDIO_BYTES = 25 * 1024 * 1024;
export const DEFAULT_WORD_LIMIT = 2000;
export const DELETE_BATCH = 50;
const AUDIO_RETENTION_MS = 30 * 24 * 3600 * 1000;
const TONES = ['casual', 'neutral', 'formal'];
const DEFAULT_LANGUAGES = () => ({
  auto_detect: true,
  translation: true,
  languages: [
    { code: 'en', name: 'English' },
    { code: 'de', name: 'German' },
    { code: 'fr', name: 'French' },
    { code: 'es', name: 'Spanish' },
    { code: 'it', name: 'Italian' },
    { code: 'nl', name: 'Dutch' },
    { code: 'pt', name: 'Portuguese' },
  ],
});

// Failures carry one of the error codes the pages have texts for.
class ServiceError extends Error {
  constructor(status, code, message, resetsAt) {
    super(message);
    this.status = status;
    this.code = code;
    this.resetsAt = resetsAt;
  }
}
const bad = (message) => new ServiceError(400, 'internal_error', message);

function readConfigOrigins() {
  try {
    const here = dirname(fileURLToPath(import.meta.url));
    const cfg = JSON.parse(readFileSync(resolve(here, '../../config/solvari.json'), 'utf8'));
    return [cfg.appOrigin, cfg.devServerAddress, cfg.SITE_URL]
      .filter((o) => typeof o === 'string')
      .map((o) => {
        try {
          const u = new URL(o);
          // URL gives "null" as the origin of non-special schemes.
          return u.origin !== 'null' ? u.origin : `${u.protocol}//${u.host}`;
        } catch {
          return o;
        }
      });
  } catch {
    return ['solvari://localhost', 'http://localhost:5173'];
  }
}

// Monday 00:00 UTC of the week after the given time.
function nextWeekStart(now) {
  const d = new Date(now);
  const day = (d.getUTCDay() + 6) % 7; // Monday = 0
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate() - day + 7);
}

function countWords(text) {
  const t = text.trim();
  return t === '' ? 0 : t.split(/\s+/).length;
}

async function hashPassword(password) {
  const salt = randomBytes(16);
  const hash = await scrypt(password, salt, 64);
  return { salt, hash };
}

async function verifyPassword(password, stored) {
  const hash = await scrypt(password, stored.salt, 64);
  return timingSafeEqual(hash, stored.hash);
}

// Temporary data folders still open are removed when the process ends.
const leftAtExit = new Set();
process.on('exit', () => {
  for (const dir of leftAtExit) rmSync(dir, { recursive: true, force: true });
});

// Options:
//   dataDir     the folder of the database and recordings; without it a fresh
//               temporary folder, removed when the server closes
//   recognizer  from createRecognizer(); without it a transcription that has
//               nothing queued answers `transcript`
//   transcript  the answer when nothing is queued (null: recognise the clip);
//               DEFAULT_TRANSCRIPT when there is no recognizer
// Throws StoreError when the data folder cannot be used. close() closes the
// data (after server.close()).
export function createStandin({
  allowOrigins = [],
  now = () => Date.now(),
  dataDir,
  recognizer = null,
  transcript = recognizer ? null : DEFAULT_TRANSCRIPT,
} = {}) {
  const origins = new Set([...readConfigOrigins(), ...allowOrigins]);
  const temporary = dataDir === undefined;
  const dir = temporary ? mkdtempSync(join(tmpdir(), 'solvari-service-')) : dataDir;
  let store;
  try {
    store = openStore(dir);
  } catch (e) {
    if (temporary) rmSync(dir, { recursive: true, force: true });
    throw e;
  }
  // What tests steer and read back; it lasts as long as the process.
  let state;
  let requestCounter = 0;

  function resetControls() {
    state = {
      languages: DEFAULT_LANGUAGES(),
      queues: new Map(), // operation -> [{text} | {status, error, message, resets_at}]
      latency: new Map(), // operation or '*' -> ms
      received: [], // transcribe uploads
      requests: [], // every request: method, path, authorized
      transcript,
    };
  }
  function reset() {
    store.clear();
    resetControls();
  }
  resetControls();

  function usageOf(user) {
    const t = now();
    if (t >= user.usage.resetsAt) {
      user.usage.wordsUsed = 0;
      user.usage.resetsAt = nextWeekStart(t);
      store.setUsage(user.email, user.usage);
    }
    return {
      words_used: user.usage.wordsUsed,
      word_limit: user.usage.wordLimit,
      resets_at: new Date(user.usage.resetsAt).toISOString(),
    };
  }

  async function createUser(email, password) {
    const hashed = await hashPassword(password);
    // Another registration for the same address may have finished while this
    // one was hashing.
    const usage = { wordLimit: DEFAULT_WORD_LIMIT, resetsAt: nextWeekStart(now()) };
    if (!store.createUser(email, hashed, usage)) throw new ServiceError(409, 'email_taken', 'Email already registered.');
  }

  function issueToken(email) {
    const token = randomBytes(24).toString('hex');
    store.addToken(token, email);
    return token;
  }

  function requireUser(req) {
    const header = req.headers.authorization ?? '';
    const m = /^Bearer (\S+)$/.exec(header);
    const user = m ? store.userByToken(m[1]) : undefined;
    if (!user) throw new ServiceError(401, 'unauthorized', 'Missing or invalid access token.');
    return user;
  }

  // --- body reading -------------------------------------------------------

  // Reads at most `limit` bytes; a larger body is drained and refused, so
  // the client always gets an answer instead of a reset connection.
  function readBody(req, limit, tooLarge) {
    return new Promise((resolveBody, reject) => {
      const declared = Number(req.headers['content-length']);
      // A body announced as too large is refused at once; the connection is
      // closed after the answer rather than waiting for all of it.
      if (Number.isFinite(declared) && declared > limit) {
        req.closeAfterAnswer = true;
        reject(tooLarge);
        return;
      }
      const chunks = [];
      let size = 0;
      let over = false;
      req.on('data', (chunk) => {
        size += chunk.length;
        if (size > limit) over = true;
        if (!over) chunks.push(chunk);
      });
      req.on('end', () => (over ? reject(tooLarge) : resolveBody(Buffer.concat(chunks))));
      req.on('error', reject);
    });
  }

  async function readJson(req, limit = MAX_JSON_BYTES) {
    const body = await readBody(req, limit, new ServiceError(413, 'internal_error', 'Request body too large.'));
    let value;
    try {
      value = JSON.parse(body.toString('utf8'));
    } catch {
      throw bad('Request body must be JSON.');
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value)) throw bad('Request body must be a JSON object.');
    return value;
  }

  async function readForm(req) {
    const type = req.headers['content-type'] ?? '';
    if (!/^multipart\/form-data/i.test(type)) throw new ServiceError(400, 'invalid_audio', 'Expected a multipart form.');
    const body = await readBody(req, MAX_AUDIO_BYTES, new ServiceError(413, 'audio_too_large', 'Recording too large.'));
    try {
      return await new Request('http://standin.invalid/', { method: 'POST', headers: { 'content-type': type }, body }).formData();
    } catch {
      throw new ServiceError(400, 'invalid_audio', 'The multipart form could not be read.');
    }
  }

  // --- operations ---------------------------------------------------------

  const credentials = (body) => {
    const { email, password } = body;
    if (typeof email !== 'string' || typeof password !== 'string' || email === '' || password === '') {
      throw new ServiceError(400, 'invalid_credentials', 'An email and a password are required.');
    }
    return { email: email.trim().toLowerCase(), password };
  };

  // A refused registration says what to change; the pages show the message
  // of a code they have no text for.
  async function register(req) {
    const { email, password } = credentials(await readJson(req));
    if (!/^[^\s@]+@[^\s@]+$/.test(email) || email.length > 254) {
      throw new ServiceError(400, 'invalid_email', 'Enter a valid email address.');
    }
    if (password.length < 8 || password.length > 1024) {
      throw new ServiceError(400, 'invalid_password', 'The password must have 8 to 1024 characters.');
    }
    if (store.user(email)) throw new ServiceError(409, 'email_taken', 'Email already registered.');
    await createUser(email, password);
    return { status: 200, json: { access_token: issueToken(email) } };
  }

  async function login(req) {
    const { email, password } = credentials(await readJson(req));
    const user = store.user(email);
    if (!user || password.length > 1024 || !(await verifyPassword(password, user.password))) {
      throw new ServiceError(401, 'invalid_credentials', 'Wrong email or password.');
    }
    return { status: 200, json: { access_token: issueToken(email) } };
  }

  // The words of the clip and its duration: a queued text or the fixed
  // transcript as they are (tests; the clip is not decoded, so no duration),
  // else what the recogniser heard in the decoded clip.
  async function hear(bytes, queued, user) {
    const fixed = queued && typeof queued.text === 'string' ? queued.text : state.transcript;
    if (typeof fixed === 'string') return { text: fixed, seconds: null };
    if (!recognizer) throw new ServiceError(502, 'stt_failed', 'No speech recogniser is running.');
    let pcm;
    try {
      pcm = await decodeAudio(bytes);
    } catch (e) {
      if (e instanceof DecodeError) throw new ServiceError(400, 'invalid_audio', `The recording could not be decoded: ${e.message}`);
      throw new ServiceError(502, 'stt_failed', e.message);
    }
    let words;
    try {
      words = await recognizer.recognize(pcm);
    } catch (e) {
      throw new ServiceError(502, 'stt_failed', `Speech recognition failed: ${e.message}`);
    }
    return { text: cleanText(words, user.dictionary), seconds: secondsOf(pcm) };
  }

  async function transcribe(req, user, queued) {
    const form = await readForm(req);
    const audio = form.get('audio');
    if (!audio || typeof audio === 'string') throw new ServiceError(400, 'invalid_audio', 'The audio part is missing.');
    const tone = form.get('tone') ?? 'neutral';
    const language = form.get('language') ?? 'auto';
    const translate = form.get('translate') ?? 'false';
    const bytes = Buffer.from(await audio.arrayBuffer());
    state.received.push({
      audio_type: audio.type,
      audio_size: bytes.length,
      audio_name: audio.name ?? null,
      tone: typeof tone === 'string' ? tone : null,
      language: typeof language === 'string' ? language : null,
      translate: typeof translate === 'string' ? translate : null,
      parts: [...form.keys()],
      email: user.email,
    });
    if (!/^(audio|video)\//i.test(audio.type)) throw new ServiceError(415, 'unsupported_media', 'Unsupported media type.');
    if (bytes.length === 0) throw new ServiceError(400, 'invalid_audio', 'The recording is empty.');
    if (typeof tone !== 'string' || !TONES.includes(tone)) throw bad('tone must be casual, neutral or formal.');
    if (translate !== 'true' && translate !== 'false') throw bad('translate must be true or false.');
    if (typeof language !== 'string') throw bad('language must be a text.');
    const info = state.languages;
    if (language === 'auto' ? !info.auto_detect : !info.languages.some((l) => l.code === language)) {
      throw new ServiceError(400, 'unsupported_language', 'Unsupported language.');
    }
    if (translate === 'true' && !info.translation) throw new ServiceError(400, 'translation_unavailable', 'Translation unavailable.');
    const before = usageOf(user);
    if (before.word_limit <= 0 || before.words_used >= before.word_limit) {
      throw new ServiceError(429, 'quota_exceeded', 'Weekly word quota exceeded.', before.resets_at);
    }
    const { text, seconds } = await hear(bytes, queued, user);
    const words = countWords(text);
    const lang = language === 'auto' ? (queued?.language ?? 'en') : language;
    // The settings as they are now: the switch may have changed while the
    // clip was being recognised.
    const current = store.user(user.email);
    if (!current) throw new ServiceError(401, 'unauthorized', 'The account was deleted.');
    const saveAudio = current.settings.save_audio;
    const item = store.addItem(
      user.email,
      {
        createdAt: now(),
        status: words === 0 ? 'no_speech' : 'ok',
        text,
        wordCount: words,
        language: lang,
        translated: translate === 'true',
        audioSeconds: seconds,
      },
      saveAudio ? { type: audio.type, bytes } : null,
    );
    return {
      status: 200,
      json: { text, word_count: words, language: lang, translated: item.translated, usage: usageOf(store.user(user.email)) },
    };
  }

  function history(url, user) {
    const raw = url.searchParams.get('limit');
    const limit = raw === null ? 20 : Number(raw);
    if (!Number.isInteger(limit) || limit < 1 || limit > 500) throw bad('limit must be an integer from 1 to 500.');
    return { status: 200, json: { items: store.history(user.email, limit) } };
  }

  function historyAudio(id, user) {
    const item = store.item(user.email, id);
    if (!item || !item.audio_file) throw new ServiceError(404, 'not_found', 'Recording not found.');
    if (now() - Date.parse(item.created_at) > AUDIO_RETENTION_MS) {
      throw new ServiceError(410, 'audio_expired', 'Recording expired.');
    }
    let bytes;
    try {
      bytes = store.readAudio(item);
    } catch {
      throw new ServiceError(500, 'storage_failed', 'The recording could not be read.');
    }
    return { status: 200, raw: bytes, type: item.audio_type || 'application/octet-stream' };
  }

  async function putDictionary(req, user) {
    const { terms } = await readJson(req, MAX_DICTIONARY_BYTES);
    if (!Array.isArray(terms) || terms.some((t) => typeof t !== 'string')) throw bad('terms must be a list of texts.');
    const saved = [];
    const seen = new Set();
    for (const t of terms) {
      const term = t.trim();
      if (term === '' || seen.has(term.toLowerCase())) continue;
      if (term.length > MAX_TERM_LENGTH) {
        throw new ServiceError(400, 'term_too_long', `A term may have at most ${MAX_TERM_LENGTH} characters.`);
      }
      seen.add(term.toLowerCase());
      saved.push(term);
    }
    if (saved.length > MAX_TERMS) throw new ServiceError(400, 'too_many_terms', `A dictionary holds at most ${MAX_TERMS} terms.`);
    store.setDictionary(user.email, saved);
    return { status: 200, json: { terms: saved } };
  }

  async function updateSettings(req, user) {
    const body = await readJson(req);
    for (const [k, v] of Object.entries(body)) {
      if (k !== 'save_audio') throw bad(`Unknown setting ${k}.`);
      if (typeof v !== 'boolean') throw bad('save_audio must be a boolean.');
    }
    if ('save_audio' in body) store.setSaveAudio(user.email, body.save_audio);
    return { status: 200, json: { ...store.user(user.email).settings } };
  }

  const deleteRecordings = (user) => ({ status: 200, json: store.deleteRecordings(user.email, DELETE_BATCH) });
  const deleteHistory = (user) => ({ status: 200, json: store.deleteHistory(user.email, DELETE_BATCH) });
  const deleteAccount = (user) => ({ status: 200, json: { deleted: store.deleteAccount(user.email), more: false } });

  // Operation name, method and path pattern.
  const ROUTES = [
    ['register', 'POST', /^\/v1\/auth\/register$/, (req) => register(req)],
    ['login', 'POST', /^\/v1\/auth\/login$/, (req) => login(req)],
    ['transcribe', 'POST', /^\/v1\/transcribe$/, (req, _u, user, q) => transcribe(req, user, q), true],
    ['languages', 'GET', /^\/v1\/languages$/, () => ({ status: 200, json: structuredClone(state.languages) })],
    ['usage', 'GET', /^\/v1\/usage$/, (_r, _u, user) => ({ status: 200, json: usageOf(user) }), true],
    ['getDictionary', 'GET', /^\/v1\/dictionary$/, (_r, _u, user) => ({ status: 200, json: { terms: user.dictionary } }), true],
    ['putDictionary', 'PUT', /^\/v1\/dictionary$/, (req, _u, user) => putDictionary(req, user), true],
    ['history', 'GET', /^\/v1\/history$/, (_r, url, user) => history(url, user), true],
    ['historyAudio', 'GET', /^\/v1\/history\/([^/]+)\/audio$/, (_r, url, user, _q, m) => historyAudio(m[1], user), true],
    ['settings', 'GET', /^\/v1\/me\/settings$/, (_r, _u, user) => ({ status: 200, json: { ...user.settings } }), true],
    ['updateSettings', 'PATCH', /^\/v1\/me\/settings$/, (req, _u, user) => updateSettings(req, user), true],
    ['deleteRecordings', 'DELETE', /^\/v1\/me\/recordings$/, (_r, _u, user) => deleteRecordings(user), true],
    ['deleteHistory', 'DELETE', /^\/v1\/me\/history$/, (_r, _u, user) => deleteHistory(user), true],
    ['deleteAccount', 'DELETE', /^\/v1\/me$/, (_r, _u, user) => deleteAccount(user), true],
  ];
  const OPERATIONS = ROUTES.map((r) => r[0]);

  // --- control interface --------------------------------------------------

  async function control(req, url) {
    const name = url.pathname.slice(CONTROL_PREFIX.length);
    const body = req.method === 'POST' ? await readControlJson(req) : {};
    const op = body.op ?? 'transcribe';
    if (req.method === 'POST' && ['queue', 'latency'].includes(name) && op !== '*' && !OPERATIONS.includes(op)) {
      throw bad(`Unknown operation ${op}.`);
    }
    const key = `${req.method} ${name}`;
    switch (key) {
      case 'POST transcript': {
        if (body.text !== null && typeof body.text !== 'string') throw bad('text must be a text or null.');
        state.transcript = body.text;
        return { status: 200, json: { ok: true } };
      }
      case 'POST reset':
        reset();
        return { status: 200, json: { ok: true } };
      case 'POST queue': {
        let entry;
        if (body.error !== undefined) {
          if (typeof body.error !== 'string') throw bad('error must be a text.');
          const status = body.status ?? 500;
          if (!Number.isInteger(status) || status < 400 || status > 599) throw bad('status must be 400-599.');
          entry = { error: body.error, status, message: typeof body.message === 'string' ? body.message : body.error };
          if (typeof body.resets_at === 'string') entry.resets_at = body.resets_at;
        } else if (typeof body.text === 'string') {
          entry = { text: body.text };
          if (typeof body.language === 'string') entry.language = body.language;
        } else {
          throw bad('Give text or error.');
        }
        const times = body.times ?? 1;
        if (!Number.isInteger(times) || times < 1 || times > 1000) throw bad('times must be 1-1000.');
        const q = state.queues.get(op) ?? [];
        for (let i = 0; i < times; i++) q.push(entry);
        state.queues.set(op, q);
        return { status: 200, json: { queued: q.length } };
      }
      case 'POST latency': {
        if (!Number.isInteger(body.ms) || body.ms < 0 || body.ms > 60000) throw bad('ms must be 0-60000.');
        state.latency.set(body.op ?? '*', body.ms);
        return { status: 200, json: { ok: true } };
      }
      case 'GET received':
        return { status: 200, json: { uploads: state.received } };
      case 'GET requests':
        return { status: 200, json: { requests: state.requests } };
      case 'POST account': {
        const { email, password } = credentials(body);
        if (!store.user(email)) await createUser(email, password).catch(() => undefined);
        return { status: 200, json: { access_token: issueToken(email) } };
      }
      case 'POST revoke': {
        let revoked = 0;
        if (typeof body.token === 'string') revoked += store.revokeToken(body.token);
        if (typeof body.email === 'string') revoked += store.revokeEmail(body.email.trim().toLowerCase());
        return { status: 200, json: { revoked } };
      }
      case 'POST usage': {
        const user = store.user(String(body.email ?? '').trim().toLowerCase());
        if (!user) throw new ServiceError(404, 'not_found', 'No such account.');
        if (body.words_used !== undefined) {
          if (!Number.isInteger(body.words_used)) throw bad('words_used must be an integer.');
          user.usage.wordsUsed = body.words_used;
        }
        if (body.word_limit !== undefined) {
          if (!Number.isInteger(body.word_limit)) throw bad('word_limit must be an integer.');
          user.usage.wordLimit = body.word_limit;
        }
        store.setUsage(user.email, user.usage);
        return { status: 200, json: usageOf(user) };
      }
      case 'POST languages': {
        const { auto_detect, translation, languages } = body;
        if (
          typeof auto_detect !== 'boolean' ||
          typeof translation !== 'boolean' ||
          !Array.isArray(languages) ||
          languages.some((l) => !l || typeof l.code !== 'string' || typeof l.name !== 'string')
        ) {
          throw bad('Give auto_detect, translation and languages [{code, name}].');
        }
        state.languages = { auto_detect, translation, languages: languages.map(({ code, name }) => ({ code, name })) };
        return { status: 200, json: state.languages };
      }
      case 'GET state': {
        const users = store.users().map((u) => ({
          email: u.email,
          dictionary: u.dictionary,
          settings: u.settings,
          usage: usageOf(u),
          history: store.history(u.email, Number.MAX_SAFE_INTEGER).map((h) => {
            const { audio_type, audio_file, ...item } = store.item(u.email, h.id);
            return { ...item, audio_type: audio_type ?? null, audio_size: audio_file ? store.readAudio({ audio_file }).length : 0 };
          }),
        }));
        return { status: 200, json: { users } };
      }
      default:
        throw new ServiceError(404, 'unknown_endpoint', `Unknown control ${key}.`);
    }
  }

  // A JSON content type forces a browser to ask first, so no web page can
  // drive the control interface with a plain form post.
  async function readControlJson(req) {
    if (!/^application\/json\b/i.test(req.headers['content-type'] ?? '')) {
      throw new ServiceError(415, 'unsupported_media', 'Control requests need Content-Type application/json.');
    }
    return readJson(req);
  }

  // --- dispatch -----------------------------------------------------------

  function corsHeaders(req) {
    const origin = req.headers.origin;
    if (typeof origin !== 'string' || !origins.has(origin)) return {};
    return {
      'Access-Control-Allow-Origin': origin,
      'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
      'Access-Control-Allow-Headers': 'Authorization, Content-Type',
      'Access-Control-Expose-Headers': 'X-Request-ID',
      'Access-Control-Max-Age': '600',
      Vary: 'Origin',
    };
  }

  function send(req, res, requestId, result, isControl) {
    if (res.headersSent || res.destroyed) return;
    const headers = { 'X-Request-ID': requestId, 'Cache-Control': 'no-store', ...(isControl ? {} : corsHeaders(req)) };
    if (req.closeAfterAnswer) headers.Connection = 'close';
    if (result.raw) {
      res.writeHead(result.status, { ...headers, 'Content-Type': result.type, 'Content-Length': result.raw.length });
      res.end(result.raw);
    } else if (result.json === undefined) {
      res.writeHead(result.status, headers);
      res.end();
    } else {
      const text = JSON.stringify(result.json);
      res.writeHead(result.status, { ...headers, 'Content-Type': 'application/json; charset=utf-8' });
      res.end(text);
    }
  }

  function errorResult(e) {
    if (e instanceof ServiceError) {
      const json = { error: e.code, message: e.message };
      if (e.resetsAt !== undefined) json.resets_at = e.resetsAt;
      return { status: e.status, json };
    }
    return { status: 500, json: { error: 'internal_error', message: 'Unexpected failure in the stand-in.' } };
  }

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  async function handle(req, res) {
    const requestId = `req_${(++requestCounter).toString(36)}_${randomUUID().slice(0, 8)}`;
    let url;
    try {
      url = new URL(req.url ?? '/', 'http://standin.invalid');
    } catch {
      url = new URL('http://standin.invalid/');
    }
    const isControl = url.pathname.startsWith(CONTROL_PREFIX);
    let result;
    try {
      if (req.method === 'OPTIONS' && !isControl) {
        result = { status: 204 };
      } else if (isControl) {
        result = await control(req, url);
      } else {
        result = await service(req, url);
      }
    } catch (e) {
      result = errorResult(e);
    }
    // Drain whatever the handler did not read so the connection stays sound.
    if (!req.readableEnded) req.resume();
    send(req, res, requestId, result, isControl);
  }

  async function service(req, url) {
    const candidates = ROUTES.filter((r) => r[2].test(url.pathname));
    // Codes of their own, so the pages show these messages rather than the
    // text of a missing recording.
    if (candidates.length === 0) throw new ServiceError(404, 'unknown_endpoint', `The service has no ${url.pathname}.`);
    const route = candidates.find((r) => r[1] === req.method);
    if (!route) {
      throw new ServiceError(405, 'method_not_allowed', `Use ${candidates.map((r) => r[1]).join(' or ')} for ${url.pathname}.`);
    }
    const [op, , pattern, fn, needsAuth] = route;
    state.requests.push({ op, method: req.method, path: url.pathname + url.search, authorized: !!req.headers.authorization });
    const delay = state.latency.get(op) ?? state.latency.get('*') ?? 0;
    if (delay > 0) await sleep(delay);
    const user = needsAuth ? requireUser(req) : undefined;
    const queue = state.queues.get(op);
    const queued = queue && queue.length > 0 ? queue.shift() : undefined;
    if (queued?.error !== undefined) {
      throw new ServiceError(queued.status, queued.error, queued.message, queued.resets_at);
    }
    return fn(req, url, user, queued, url.pathname.match(pattern));
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch(() => {
      if (!res.headersSent) {
        res.writeHead(500);
        res.end();
      }
    });
  });
  // Bound every request in time, so a stalled client cannot hold a socket.
  server.requestTimeout = 30_000;
  server.headersTimeout = 10_000;
  // The server may stop listening and listen again (tests take the service
  // down and up); the data stays open until close(), or until the process
  // ends for a temporary folder.
  let closed = false;
  if (temporary) leftAtExit.add(dir);
  function close() {
    if (closed) return;
    closed = true;
    store.close();
    if (temporary) {
      rmSync(dir, { recursive: true, force: true });
      leftAtExit.delete(dir);
    }
  }
  return { server, reset, state: () => state, origins, dataDir: dir, close };
}

const USAGE = `usage: node server.mjs [--port N] [--data DIR] [--recognizer PATH] [--allow-origin ORIGIN]...
  --data DIR         the folder of the accounts and recordings (default: ${defaultDataDir()})
  --recognizer PATH  the speech recogniser helper (default: the build's bin/solvari_recognizer)`;

function parseArgs(argv) {
  const opts = { port: 8787, allowOrigins: [], dataDir: defaultDataDir(), helper: undefined };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) {
        console.error(`${a} needs a value\n${USAGE}`);
        process.exit(2);
      }
      return argv[++i];
    };
    if (a === '--port') opts.port = Number(value());
    else if (a === '--allow-origin') opts.allowOrigins.push(value());
    else if (a === '--data') opts.dataDir = resolve(value());
    else if (a === '--recognizer') opts.helper = resolve(value());
    else if (a === '--help') {
      console.log(USAGE);
      process.exit(0);
    } else {
      console.error(`unknown argument: ${a}\n${USAGE}`);
      process.exit(2);
    }
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) {
    console.error('--port needs a number from 0 to 65535');
    process.exit(2);
  }
  return opts;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const opts = parseArgs(process.argv.slice(2));
  const recognizer = createRecognizer(opts.helper ? { helper: opts.helper } : {});
  let standin;
  try {
    standin = createStandin({ allowOrigins: opts.allowOrigins, dataDir: opts.dataDir, recognizer });
  } catch (e) {
    console.error(`solvari stand-in: ${e instanceof StoreError ? e.message : e.stack}`);
    process.exit(1);
  }
  const { server } = standin;
  server.on('error', (e) => {
    console.error(`solvari stand-in: cannot listen on 127.0.0.1:${opts.port}: ${e.message}`);
    process.exit(1);
  });
  server.listen(opts.port, '127.0.0.1', () => {
    const { port } = server.address();
    console.log(`solvari stand-in listening on http://127.0.0.1:${port} (data in ${opts.dataDir})`);
  });
  // The model loads once, while the first dictation is still being spoken.
  recognizer.warm().catch((e) => console.error(`solvari stand-in: speech recognition is unavailable: ${e.message}`));
  const stop = () => {
    recognizer.close();
    server.close(() => {
      standin.close();
      process.exit(0);
    });
    server.closeAllConnections();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
