// Accounts and sessions of the local service: registration, sign-in and
// sign-out, the bearer tokens that stand for a session, and the weekly word
// count.
import { randomBytes, scrypt as scryptCb, timingSafeEqual } from 'node:crypto';
import { promisify } from 'node:util';
import { ServiceError, readJson } from './http.mjs';

const scrypt = promisify(scryptCb);

export const DEFAULT_WORD_LIMIT = 2000;
// Failed sign-ins: this many are free, then each further try waits twice as
// long as the one before, from BASE up to the cap. Per address, and (more
// loosely) per client, so that guessing many addresses is slowed as well.
export const SIGN_IN_LIMITS = {
  address: { free: 5, baseMs: 1000, capMs: 5 * 60_000 },
  client: { free: 50, baseMs: 1000, capMs: 60_000 },
};
// Sign-ups, counted per client as failed sign-ins are: each account brings
// its own share of the upload places, so accounts cannot be made in bulk.
export const SIGN_UP_LIMITS = { client: { free: 20, baseMs: 1000, capMs: 60_000 } };
// A key with no failure for this long is forgotten.
const FORGET_MS = 3600_000;
const MAX_THROTTLED = 10_000;

// Monday 00:00 UTC of the week after the given time.
export function nextWeekStart(now) {
  const d = new Date(now);
  const day = (d.getUTCDay() + 6) % 7; // Monday = 0
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate() - day + 7);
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

// Characters that show nothing or change how the rest shows: control,
// format (zero-width space and joiner, direction overrides), surrogate,
// private-use and unassigned code points, line and paragraph separators.
const INVISIBLE = /[\p{Cc}\p{Cf}\p{Cs}\p{Co}\p{Cn}\p{Zl}\p{Zp}]/u;

// One form per address as a person reads it: composed (NFC), trimmed, in
// lower case.
export const normalEmail = (email) => email.normalize('NFC').trim().toLowerCase();

// An address a person can read back as it is: no hidden characters, one @
// with something on both sides, no spaces.
export const isPlainEmail = (email) =>
  !INVISIBLE.test(email) && /^[^\s@]+@[^\s@]+$/u.test(email) && email.length <= 254;

export const credentials = (body) => {
  const { email, password } = body;
  if (typeof email !== 'string' || typeof password !== 'string' || email === '' || password === '') {
    throw new ServiceError(400, 'invalid_credentials', 'An email and a password are required.');
  }
  return { email: normalEmail(email), password };
};

// Counts tries per key (failed sign-ins, sign-ups) and says how long the
// next must wait. Past `max` keys one is forgotten to keep the table small:
// one whose last try is over FORGET_MS old, else the oldest still within
// its free tries, and only when every key kept is made to wait the oldest
// of those. So trying many other keys (made-up addresses, from ever other
// client addresses) does not give a key that waits its free tries back.
export function createThrottle({ free, baseMs, capMs }, now, max = MAX_THROTTLED) {
  // key -> {failures, last}, each oldest first: keys within their free
  // tries, and keys past them.
  const counting = new Map();
  const waiting = new Map();
  const entry = (key) => counting.get(key) ?? waiting.get(key);
  const drop = (key) => counting.delete(key) || waiting.delete(key);
  const oldest = (map) => map.keys().next().value;
  return {
    waitMs(key) {
      const e = entry(key);
      if (!e) return 0;
      if (now() - e.last > FORGET_MS) {
        drop(key);
        return 0;
      }
      if (e.failures < free) return 0;
      const delay = Math.min(capMs, baseMs * 2 ** (e.failures - free));
      return Math.max(0, e.last + delay - now());
    },
    fail(key) {
      const e = entry(key) ?? { failures: 0, last: 0 };
      drop(key);
      e.failures++;
      e.last = now();
      (e.failures < free ? counting : waiting).set(key, e);
      if (counting.size + waiting.size <= max) return;
      // Never the key that just failed: a new key's tries are counted
      // also while the table is full of keys that wait.
      const stale = waiting.size > 0 && now() - waiting.get(oldest(waiting)).last > FORGET_MS;
      if (!stale && counting.size > 0 && oldest(counting) !== key) counting.delete(oldest(counting));
      else waiting.delete(oldest(waiting));
    },
    forget: drop,
    clear() {
      counting.clear();
      waiting.clear();
    },
    size: () => counting.size + waiting.size,
  };
}

const bearer = (req) => /^Bearer (\S+)$/.exec(req.headers.authorization ?? '')?.[1];

// ctx: {store, now}
export function createAccounts({ store, now }) {
  const byAddress = createThrottle(SIGN_IN_LIMITS.address, now);
  const byClient = createThrottle(SIGN_IN_LIMITS.client, now);
  const signUps = createThrottle(SIGN_UP_LIMITS.client, now);
  // An unknown address costs the same hash as a known one, so the time of
  // the answer does not tell which addresses have accounts.
  const dummy = hashPassword(randomBytes(16).toString('hex'));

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

  const newToken = () => randomBytes(24).toString('hex');

  // The account, signed in with `token` when one is given. The hash is
  // made for a taken address too, so the time of the answer does not tell
  // which addresses have accounts; the store tells whether it is taken
  // (also when another registration for it finished meanwhile).
  async function createUser(email, password, token) {
    const hashed = await hashPassword(password);
    const usage = { wordLimit: DEFAULT_WORD_LIMIT, resetsAt: nextWeekStart(now()) };
    if (!store.createUser(email, hashed, usage, token)) throw new ServiceError(409, 'email_taken', 'Email already registered.');
  }

  function issueToken(email) {
    const token = newToken();
    store.addToken(token, email);
    return token;
  }

  function requireUser(req) {
    const token = bearer(req);
    const user = token ? store.userByToken(token) : undefined;
    if (!user) throw new ServiceError(401, 'unauthorized', 'Missing or invalid access token.');
    return user;
  }

  // A refused registration says what to change; the pages show the message
  // of a code they have no text for.
  async function register(req) {
    const { email, password } = credentials(await readJson(req));
    if (!isPlainEmail(email)) {
      throw new ServiceError(400, 'invalid_email', 'Enter a valid email address, without hidden or special characters.');
    }
    if (password.length < 8 || password.length > 1024) {
      throw new ServiceError(400, 'invalid_password', 'The password must have 8 to 1024 characters.');
    }
    const client = req.socket.remoteAddress ?? '';
    const wait = signUps.waitMs(client);
    if (wait > 0) throw tooMany(wait, 'sign-ups');
    signUps.fail(client);
    const token = newToken();
    await createUser(email, password, token);
    return { status: 200, json: { access_token: token } };
  }

  function tooMany(wait, what) {
    const seconds = Math.ceil(wait / 1000);
    return new ServiceError(429, 'too_many_attempts', `Too many ${what}. Try again in ${seconds} s.`, undefined, {
      'Retry-After': String(seconds),
    });
  }

  async function login(req) {
    const { email, password } = credentials(await readJson(req));
    const client = req.socket.remoteAddress ?? '';
    const wait = Math.max(byAddress.waitMs(email), byClient.waitMs(client));
    if (wait > 0) throw tooMany(wait, 'failed sign-ins');
    const user = store.user(email);
    let ok = false;
    if (password.length <= 1024) {
      ok = await verifyPassword(password, user ? user.password : await dummy);
    }
    if (!user || !ok) {
      byAddress.fail(email);
      byClient.fail(client);
      throw new ServiceError(401, 'invalid_credentials', 'Wrong email or password.');
    }
    byAddress.forget(email);
    return { status: 200, json: { access_token: issueToken(email) } };
  }

  // Ends the session of the token the request carries (after requireUser).
  function logout(req) {
    store.revokeToken(bearer(req));
    return { status: 204 };
  }

  // The test control's reset: failed sign-ins and sign-ups are forgotten
  // with the accounts.
  function forget() {
    byAddress.clear();
    byClient.clear();
    signUps.clear();
  }

  return { usageOf, createUser, issueToken, requireUser, register, login, logout, forget };
}
