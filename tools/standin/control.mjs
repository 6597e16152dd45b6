// The control interface for tests: queue answers and errors, slow
// operations down, set accounts and usage, and read back what the service
// received. It exists only in a service started for tests (see server.mjs),
// and answers only over loopback and only programs (no web page: no Origin,
// a JSON body, no cross-origin headers). See README.md in this folder.
import { ServiceError, bad, isLoopback, readJson } from './http.mjs';
import { credentials, normalEmail } from './accounts.mjs';

export const CONTROL_PREFIX = '/__control/';

// ctx: {store, state(), reset()}; accounts from createAccounts(); operations
// the names of the service's operations.
export function createControl({ store, state, reset }, accounts, operations) {
  return async function control(req, url) {
    if (!isLoopback(req.socket.remoteAddress) || req.headers.origin !== undefined) {
      throw new ServiceError(403, 'forbidden_origin', 'The control interface answers programs on this machine only.');
    }
    const name = url.pathname.slice(CONTROL_PREFIX.length);
    const body = req.method === 'POST' ? await readJson(req) : {};
    const op = body.op ?? 'transcribe';
    if (req.method === 'POST' && ['queue', 'latency'].includes(name) && op !== '*' && !operations.includes(op)) {
      throw bad(`Unknown operation ${op}.`);
    }
    const key = `${req.method} ${name}`;
    switch (key) {
      case 'POST transcript': {
        if (body.text !== null && typeof body.text !== 'string') throw bad('text must be a text or null.');
        state().transcript = body.text;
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
          // Stands for a service that translated the text when asked to.
          if (body.translated === true) entry.translated = true;
        } else {
          throw bad('Give text or error.');
        }
        const times = body.times ?? 1;
        if (!Number.isInteger(times) || times < 1 || times > 1000) throw bad('times must be 1-1000.');
        const queues = state().queues;
        const q = queues.get(op) ?? [];
        for (let i = 0; i < times; i++) q.push(entry);
        queues.set(op, q);
        return { status: 200, json: { queued: q.length } };
      }
      case 'POST latency': {
        if (!Number.isInteger(body.ms) || body.ms < 0 || body.ms > 60000) throw bad('ms must be 0-60000.');
        state().latency.set(body.op ?? '*', body.ms);
        return { status: 200, json: { ok: true } };
      }
      case 'GET received':
        return { status: 200, json: { uploads: state().received } };
      case 'GET requests':
        return { status: 200, json: { requests: state().requests } };
      case 'POST account': {
        const { email, password } = credentials(body);
        if (!store.user(email)) await accounts.createUser(email, password).catch(() => undefined);
        return { status: 200, json: { access_token: accounts.issueToken(email) } };
      }
      case 'POST revoke': {
        let revoked = 0;
        if (typeof body.token === 'string') revoked += store.revokeToken(body.token);
        if (typeof body.email === 'string') revoked += store.revokeEmail(normalEmail(body.email));
        return { status: 200, json: { revoked } };
      }
      case 'POST usage': {
        const user = store.user(normalEmail(String(body.email ?? '')));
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
        return { status: 200, json: accounts.usageOf(user) };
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
        state().languages = { auto_detect, translation, languages: languages.map(({ code, name }) => ({ code, name })) };
        return { status: 200, json: state().languages };
      }
      case 'GET state': {
        const users = store.users().map((u) => ({
          email: u.email,
          dictionary: u.dictionary,
          settings: u.settings,
          usage: accounts.usageOf(u),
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
  };
}
