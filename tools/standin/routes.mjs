// The service's operations as the pages call them: which method and path
// each is, which need a signed-in user, and the small ones that only read or
// write the store.
import { ServiceError, bad, readJson } from './http.mjs';

// A full dictionary (1,000 terms of 100 characters, each character escaped
// as \uXXXX, or as two of them beyond the first plane, at worst) fits.
export const MAX_DICTIONARY_BYTES = 2 * 1024 * 1024;
export const MAX_TERMS = 1000;
export const MAX_TERM_LENGTH = 100;
export const DELETE_BATCH = 50;
const AUDIO_RETENTION_MS = 30 * 24 * 3600 * 1000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ctx: {store, now, state(), controlled}; accounts from createAccounts(),
// uploads from createUploads(). Only a service under test control (`controlled`)
// notes requests and takes queued answers and latencies.
export function createRoutes({ store, now, state, controlled }, accounts, uploads) {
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
      // Characters as a person counts them: an emoji is one.
      if ([...term].length > MAX_TERM_LENGTH) {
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

  // A recording whose file could not be removed is not counted as deleted:
  // the batch then answers `delete_failed`, and what did go stays gone.
  function deleted({ deleted: n, more, failed }) {
    if (failed > 0) {
      throw new ServiceError(
        500,
        'delete_failed',
        `${failed} recording${failed === 1 ? '' : 's'} could not be deleted; ${n} item${n === 1 ? ' was' : 's were'} deleted.`,
      );
    }
    return { status: 200, json: { deleted: n, more } };
  }
  const deleteRecordings = (user) => deleted(store.deleteRecordings(user.email, DELETE_BATCH));
  const deleteHistory = (user) => deleted(store.deleteHistory(user.email, DELETE_BATCH));
  const deleteAccount = (user) => deleted(store.deleteAccount(user.email));

  // Operation name, method, path pattern, handler and whether it needs a
  // signed-in user.
  const ROUTES = [
    ['register', 'POST', /^\/v1\/auth\/register$/, (req) => accounts.register(req)],
    ['login', 'POST', /^\/v1\/auth\/login$/, (req) => accounts.login(req)],
    ['logout', 'POST', /^\/v1\/auth\/logout$/, (req) => accounts.logout(req), true],
    ['transcribe', 'POST', /^\/v1\/transcribe$/, (req, _u, user, q) => uploads.transcribe(req, user, q), true],
    ['languages', 'GET', /^\/v1\/languages$/, () => ({ status: 200, json: structuredClone(state().languages) })],
    ['usage', 'GET', /^\/v1\/usage$/, (_r, _u, user) => ({ status: 200, json: accounts.usageOf(user) }), true],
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
  const operations = ROUTES.map((r) => r[0]);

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
    let queued;
    if (controlled) {
      const controls = state();
      controls.requests.push({ op, method: req.method, path: url.pathname + url.search, authorized: !!req.headers.authorization });
      const delay = controls.latency.get(op) ?? controls.latency.get('*') ?? 0;
      if (delay > 0) await sleep(delay);
    }
    const user = needsAuth ? accounts.requireUser(req) : undefined;
    if (controlled) {
      const queue = state().queues.get(op);
      queued = queue && queue.length > 0 ? queue.shift() : undefined;
      if (queued?.error !== undefined) {
        throw new ServiceError(queued.status, queued.error, queued.message, queued.resets_at);
      }
    }
    return fn(req, url, user, queued, url.pathname.match(pattern));
  }

  return { service, operations };
}
