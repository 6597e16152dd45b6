// Accounts and sessions of the local service: registration, sign-in, the
// bearer tokens that stand for a session, and the weekly word count.
import { randomBytes, scrypt as scryptCb, timingSafeEqual } from 'node:crypto';
import { promisify } from 'node:util';
import { ServiceError, readJson } from './http.mjs';

const scrypt = promisify(scryptCb);

export const DEFAULT_WORD_LIMIT = 2000;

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

export const credentials = (body) => {
  const { email, password } = body;
  if (typeof email !== 'string' || typeof password !== 'string' || email === '' || password === '') {
    throw new ServiceError(400, 'invalid_credentials', 'An email and a password are required.');
  }
  return { email: email.trim().toLowerCase(), password };
};

// ctx: {store, now}
export function createAccounts({ store, now }) {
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

  return { usageOf, createUser, issueToken, requireUser, register, login };
}
