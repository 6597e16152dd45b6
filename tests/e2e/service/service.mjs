// The local service started as scripts/run.sh starts it (no test switch,
// its data in the user's data folder), and the few requests the suites send
// it. SOLVARI_SERVICE_ROOT names another tree whose service is started
// instead (to run the suites against an older one).
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { limit } from '../lib/limits.mjs';
import { rawRequest, request } from '../../../tools/standin/client.mjs';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const serviceRoot = process.env.SOLVARI_SERVICE_ROOT ? resolve(process.env.SOLVARI_SERVICE_ROOT) : root;
export const serverPath = join(serviceRoot, 'tools/standin/server.mjs');

// better-sqlite3 from the service's own packages, to look at and change its
// database while it is stopped.
export const Database = createRequire(join(root, 'tools/standin/package.json'))('better-sqlite3');

// The data folder of a user whose XDG_DATA_HOME is `home`.
export const dataOf = (home) => join(home, 'solvari-service');

// Services still running; a failed test may leave one, which stopAll() ends
// so that the test file's process can exit.
const running = new Set();
export function stopAll() {
  for (const child of running) child.kill('SIGKILL');
}

// The service's code, its packages, the settings it reads and the Node that
// runs it, copied once into a folder every user may read: another user
// cannot start it from a tree in a home only its owner enters (/root, a
// 0700 home), where the suites are often run.
let readableCopy;
function readableService() {
  if (readableCopy) return readableCopy;
  const dir = mkdtempSync(join(tmpdir(), 'solvari-service-code-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  cpSync(join(serviceRoot, 'tools/standin'), join(dir, 'tools/standin'), { recursive: true });
  mkdirSync(join(dir, 'config'));
  copyFileSync(join(serviceRoot, 'config/solvari.json'), join(dir, 'config/solvari.json'));
  copyFileSync(process.execPath, join(dir, 'node'));
  execFileSync('chmod', ['-R', 'a+rX', dir]);
  readableCopy = { node: join(dir, 'node'), server: join(dir, 'tools/standin/server.mjs') };
  return readableCopy;
}

// One start of the service on a free port; resolves once it listens, or
// rejects with what it said when it ended first. `uid`: run as that user.
export function startService(home, { uid, args = [] } = {}) {
  const { node, server } = uid === undefined ? { node: process.execPath, server: serverPath } : readableService();
  const command = uid === undefined ? [node] : ['setpriv', `--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', node];
  const child = spawn(command[0], [...command.slice(1), server, '--port', '0', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, XDG_DATA_HOME: home },
  });
  running.add(child);
  child.once('exit', () => running.delete(child));
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c));
  return new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error(`the service did not start:\n${out}${stderr}`)), limit(30000));
    child.stdout.on('data', (c) => {
      out += c;
      const m = /listening on (http:\/\/127\.0\.0\.1:(\d+))/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok({ child, base: m[1], port: Number(m[2]), stderr: () => stderr });
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      const e = new Error(`the service ended with ${code}:\n${stderr}`);
      Object.assign(e, { code, stderr });
      fail(e);
    });
  });
}

// The exit of a start that is expected to fail: {code, stderr}.
export async function refusedStart(home, options) {
  try {
    const service = await startService(home, options);
    await stopService(service);
  } catch (e) {
    if (e.code !== undefined) return { code: e.code, stderr: e.stderr };
    throw e;
  }
  throw new Error('the service started');
}

export function stopService(service, signal = 'SIGTERM') {
  return new Promise((ok) => {
    if (service.child.exitCode !== null || service.child.signalCode !== null) return ok();
    service.child.once('exit', ok);
    service.child.kill(signal);
  });
}

export const call = (service, method, path, options) => request(service.base, method, path, options);
// With headers fetch() does not let a caller set (Host).
export const raw = (service, method, path, options) => rawRequest(service.base, method, path, options);

export async function ok(res) {
  if (!res.ok) throw new Error(`${res.status} ${await res.text()}`);
  return res.headers.get('content-type')?.startsWith('application/json') ? res.json() : Buffer.from(await res.arrayBuffer());
}

// As the pages send it.
export function upload(service, token, bytes) {
  const form = new FormData();
  form.append('audio', new Blob([bytes], { type: 'audio/webm;codecs=opus' }), 'clip.webm');
  form.append('tone', 'neutral');
  form.append('language', 'auto');
  form.append('translate', 'false');
  return fetch(`${service.base}/v1/transcribe`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
}

export const register = async (service, email, password = 'a long enough password') =>
  (await ok(await call(service, 'POST', '/v1/auth/register', { body: { email, password } }))).access_token;
export const login = async (service, email, password = 'a long enough password') =>
  (await ok(await call(service, 'POST', '/v1/auth/login', { body: { email, password } }))).access_token;

// Every recording of the account, played back: [{id, bytes}].
export async function recordingsOf(service, token) {
  const { items } = await ok(await call(service, 'GET', '/v1/history?limit=500', { token }));
  const out = [];
  for (const item of items.filter((x) => x.has_audio)) {
    out.push({ id: item.id, bytes: await ok(await call(service, 'GET', `/v1/history/${item.id}/audio`, { token })) });
  }
  return out;
}

// Runs fn on the database of a stopped service.
export function withDatabase(home, fn) {
  const db = new Database(join(dataOf(home), 'service.db'));
  try {
    return fn(db);
  } finally {
    db.close();
  }
}
