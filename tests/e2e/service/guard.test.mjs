// The local service as scripts/run.sh starts it, tried as a stranger on the
// same machine and as bad luck would: what it refuses, and that a broken,
// missing, foreign or full data folder costs no recording and always says
// why.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statfsSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { speak, toWebm } from '../lib/speech.mjs';
import {
  Database,
  call,
  dataOf,
  login,
  ok,
  raw,
  recordingsOf,
  refusedStart,
  register,
  startService,
  stopAll,
  stopService,
  upload,
  withDatabase,
} from './service.mjs';
import { fillDisk } from '../../../tools/standin/client.mjs';

const work = mkdtempSync(join(tmpdir(), 'solvari-service-guard-'));
// Readable by another user too, for the case run as one.
chmodSync(work, 0o755);
let clip;
before(() => {
  clip = readFileSync(toWebm(work, speak(work)));
});
after(() => {
  stopAll();
  rmSync(work, { recursive: true, force: true });
});

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const DAY = 24 * 3600 * 1000;

describe('the local service as run.sh starts it, tried by a stranger', { concurrency: 1 }, () => {
  const home = join(work, 'stranger');
  let service;
  let owner;
  before(async () => {
    service = await startService(home);
    owner = await register(service, 'owner@example.com');
    await ok(await call(service, 'PUT', '/v1/dictionary', { token: owner, body: { terms: ['Private'] } }));
  });
  after(() => service && stopService(service));
  const restart = async (change) => {
    await stopService(service);
    withDatabase(home, change);
    service = await startService(home);
  };

  const CASES = [
    ['the control interface answers nothing', async () => {
      for (const [method, path, body] of [
        ['GET', '/__control/state'],
        ['GET', '/__control/received'],
        ['POST', '/__control/account', { email: 'owner@example.com', password: 'any password at all' }],
        ['POST', '/__control/reset', {}],
      ]) {
        const res = await call(service, method, path, { body });
        assert.equal(res.status, 404, path);
        assert.equal((await res.json()).error, 'unknown_endpoint', path);
      }
      assert.deepEqual((await ok(await call(service, 'GET', '/v1/dictionary', { token: owner }))).terms, ['Private']);
    }],
    ['a foreign Host is refused', async () => {
      for (const [method, path, body] of [['GET', '/v1/dictionary'], ['POST', '/v1/auth/login', JSON.stringify({ email: 'owner@example.com', password: 'x' })]]) {
        const res = await raw(service, method, path, {
          headers: { Host: `attacker.example:${service.port}`, Authorization: `Bearer ${owner}`, 'Content-Type': 'application/json' },
          body,
        });
        assert.deepEqual([res.status, res.body.error], [421, 'wrong_host'], path);
      }
    }],
    ['a text/plain sign-up is refused and makes no account', async () => {
      // What an HTML form with enctype="text/plain" sends, from any site.
      for (const origin of ['https://attacker.example', undefined]) {
        const res = await call(service, 'POST', '/v1/auth/register', {
          body: JSON.stringify({ email: 'planted@example.com', password: 'planted password' }),
          headers: { 'Content-Type': 'text/plain', ...(origin ? { Origin: origin } : {}) },
        });
        assert.ok([403, 415].includes(res.status), `${origin}: ${res.status}`);
      }
      assert.ok(await register(service, 'planted@example.com'), 'the address is still free');
    }],
    ['look-alike addresses are refused', async () => {
      await register(service, 'ren\u00e9@example.com');
      for (const [address, status] of [
        ['owner@example.com\u0000', 400],
        ['own\u200Ber@example.com', 400],
        ['own\u200Der@example.com', 400],
        ['\u202Eowner@example.com', 400],
        ['owner@exam\u2060ple.com', 400],
        ['rene\u0301@example.com', 409], // the same address, decomposed
        [' OWNER@Example.COM ', 409],
      ]) {
        const res = await call(service, 'POST', '/v1/auth/register', { body: { email: address, password: 'another password' } });
        assert.equal(res.status, status, JSON.stringify(address));
        if (status === 400) assert.equal((await res.json()).error, 'invalid_email');
      }
      // The decomposed form signs in to the one account.
      assert.ok(await login(service, 'rene\u0301@example.com'));
    }],
    ['sign-in takes as long for an unknown address as for a wrong password', async () => {
      const accounts = [];
      for (let i = 0; i < 5; i++) accounts.push(await register(service, `timing-${i}@example.com`) && `timing-${i}@example.com`);
      const timed = async (email) => {
        const t0 = performance.now();
        const res = await call(service, 'POST', '/v1/auth/login', { body: { email, password: 'not the password' } });
        const ms = performance.now() - t0;
        assert.equal(res.status, 401);
        return ms;
      };
      const unknown = [];
      const wrong = [];
      // Interleaved, so a busy moment of the machine costs both alike.
      for (let i = 0; i < 15; i++) {
        unknown.push(await timed(`nobody-${i}@example.com`));
        wrong.push(await timed(accounts[i % accounts.length]));
      }
      const ratio = median(unknown) / median(wrong);
      console.log(`sign-in medians of 15: unknown address ${median(unknown).toFixed(1)} ms, wrong password ${median(wrong).toFixed(1)} ms, ratio ${ratio.toFixed(2)}`);
      assert.ok(ratio > 0.5 && ratio < 2, `ratio ${ratio}`);
    }],
    ['an expired and a signed-out token get 401', async () => {
      const [out, idle, recent] = [await login(service, 'owner@example.com'), await login(service, 'owner@example.com'), await login(service, 'owner@example.com')];
      assert.equal((await call(service, 'POST', '/v1/auth/logout', { token: out })).status, 204);
      const hash = (t) => createHash('sha256').update(t).digest('hex');
      await restart((db) => {
        const setIdle = db.prepare(`UPDATE tokens SET last_used = ? WHERE hash = ?`);
        setIdle.run(Date.now() - 31 * DAY, hash(idle));
        setIdle.run(Date.now() - 29 * DAY, hash(recent));
      });
      for (const [token, status] of [[out, 401], [idle, 401], [recent, 200], [owner, 200]]) {
        const res = await call(service, 'GET', '/v1/usage', { token });
        assert.equal(res.status, status);
        if (status === 401) assert.equal((await res.json()).error, 'unauthorized');
      }
    }],
    ['20 uploads at once at 1,990 of 2,000 words end at or under 2,000', async () => {
      const token = await register(service, 'quota@example.com');
      await restart((db) => db.prepare(`UPDATE users SET words_used = 1990 WHERE email = ?`).run('quota@example.com'));
      const answers = await Promise.all(Array.from({ length: 20 }, () => upload(service, token, clip)));
      const codes = await Promise.all(answers.map(async (r) => (r.ok ? 'ok' : (await r.json()).error)));
      assert.ok(codes.includes('ok'), codes.join());
      // Past the account's share of the upload places an upload is busy.
      assert.deepEqual(codes.filter((c) => !['ok', 'quota_exceeded', 'busy'].includes(c)), []);
      const usage = await ok(await call(service, 'GET', '/v1/usage', { token }));
      const { items } = await ok(await call(service, 'GET', '/v1/history?limit=500', { token }));
      const count = (code) => codes.filter((c) => c === code).length;
      console.log(`20 uploads at 1,990 words: ${count('ok')} answered, ${count('busy')} busy, ${usage.words_used} of ${usage.word_limit} words`);
      assert.ok(usage.words_used <= 2000, `${usage.words_used} words`);
      assert.equal(usage.words_used, 1990 + items.reduce((n, x) => n + x.word_count, 0));
    }],
  ];
  for (const [name, run] of CASES) it(name, run);
});

// A data folder with an account and two recordings, copied for each case.
async function seeded(name) {
  const home = join(work, name);
  const service = await startService(home);
  try {
    const token = await register(service, 'keeper@example.com');
    for (let i = 0; i < 2; i++) await ok(await upload(service, token, clip));
  } finally {
    await stopService(service);
  }
  return home;
}

const listing = (dir) => readdirSync(dir).sort();

// The account still signs in and both recordings play as they were sent.
async function intact(home, options) {
  const service = await startService(home, options);
  try {
    const token = await login(service, 'keeper@example.com');
    const played = await recordingsOf(service, token);
    assert.equal(played.length, 2);
    for (const { bytes } of played) assert.deepEqual(bytes, clip);
  } finally {
    await stopService(service);
  }
}

// One line that names the file, says why and that nothing was changed.
function assertRefusal(start, why) {
  assert.equal(start.code, 1);
  assert.match(start.stderr, /^solvari stand-in: cannot use the data in \S*service\.db: /);
  assert.match(start.stderr, why);
  assert.match(start.stderr, /Nothing was changed/);
  assert.equal(start.stderr.trim().split('\n').length, 1, start.stderr);
}

describe('the local service with its data damaged', { concurrency: 1 }, () => {
  let base;
  before(async () => {
    base = await seeded('base');
  });
  const copy = (name) => {
    const home = join(work, name);
    cpSync(base, home, { recursive: true });
    return home;
  };
  const db = (home) => join(dataOf(home), 'service.db');
  const recordings = (home) => listing(join(dataOf(home), 'recordings'));

  it('service.db emptied: refused, every recording kept, back once it is restored', async () => {
    const home = copy('emptied');
    const saved = readFileSync(db(home));
    const before = recordings(home);
    truncateSync(db(home), 0);
    assertRefusal(await refusedStart(home), /the file is empty/);
    assert.deepEqual(recordings(home), before);
    writeFileSync(db(home), saved);
    await intact(home);
  });

  it('service.db moved away: refused, every recording kept, back once it is put back', async () => {
    const home = copy('moved');
    const before = recordings(home);
    renameSync(db(home), join(home, 'backup.db'));
    assertRefusal(await refusedStart(home), /the file is missing, but .*recordings holds 2 recordings/);
    assert.deepEqual(recordings(home), before);
    assert.deepEqual(listing(dataOf(home)), ['incoming', 'recordings']);
    renameSync(join(home, 'backup.db'), db(home));
    await intact(home);
  });

  it('service.db read-only for the user who runs it: refused, then used once writable', async () => {
    const home = copy('read-only');
    const nobody = 65534;
    execFileSync('chown', ['-R', `${nobody}:${nobody}`, home]);
    chmodSync(db(home), 0o444);
    const saved = readFileSync(db(home));
    const files = listing(dataOf(home));
    assertRefusal(await refusedStart(home, { uid: nobody }), /cannot be written \(read-only\)/);
    assert.deepEqual(readFileSync(db(home)), saved);
    assert.deepEqual(listing(dataOf(home)), files);
    chmodSync(db(home), 0o644);
    await intact(home, { uid: nobody });
  });

  it("another program's database: refused before anything touches it", async () => {
    for (const mode of ['wal', 'delete']) {
      const home = join(work, `foreign-${mode}`);
      mkdirSync(dataOf(home), { recursive: true });
      const other = new Database(db(home));
      other.pragma(`journal_mode = ${mode}`);
      other.exec(`CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes (body) VALUES ('not yours');`);
      other.close();
      const bytes = readFileSync(db(home));
      assertRefusal(await refusedStart(home), /not this service's database|tables of something else/);
      assert.deepEqual(readFileSync(db(home)), bytes, mode);
      assert.deepEqual(listing(dataOf(home)), ['service.db'], mode);
    }
    // In place of this service's own: the recordings stay, and ours back works.
    const home = copy('replaced');
    renameSync(db(home), join(home, 'ours.db'));
    cpSync(join(dataOf(join(work, 'foreign-wal')), 'service.db'), db(home));
    assertRefusal(await refusedStart(home), /tables of something else/);
    assert.equal(recordings(home).length, 2);
    renameSync(join(home, 'ours.db'), db(home));
    await intact(home);
  });

  it('a full data folder: every answer says so with its own code, nothing is half-written, all works once there is room', { skip: !process.env.SOLVARI_FULL_DISK && 'no small disk to fill (SOLVARI_FULL_DISK)' }, async () => {
    const home = process.env.SOLVARI_FULL_DISK;
    const data = dataOf(home);
    let service = await startService(home);
    const ballast = join(home, 'ballast');
    try {
      const token = await register(service, 'keeper@example.com');
      await ok(await upload(service, token, clip));
      // Fill what is left, to the last byte.
      const fill = () => fillDisk(ballast);
      fill();
      const before = listing(join(data, 'recordings'));
      const seen = [];
      const attempt = async (what, res) => {
        const body = res.status === 204 ? {} : await res.json();
        seen.push(`${what}: ${res.status} ${body.error ?? ''}`);
        // A success, or the disk's own code: never an unexpected failure.
        assert.ok(res.ok || (res.status === 507 && body.error === 'disk_full'), seen.at(-1));
        return { status: res.status, body };
      };
      const full = await attempt('upload', await upload(service, token, clip));
      assert.equal(full.status, 507);
      await attempt('register', await call(service, 'POST', '/v1/auth/register', { body: { email: 'late@example.com', password: 'a long enough password' } }));
      await attempt('login', await call(service, 'POST', '/v1/auth/login', { body: { email: 'keeper@example.com', password: 'a long enough password' } }));
      await attempt('dictionary', await call(service, 'PUT', '/v1/dictionary', { token, body: { terms: Array.from({ length: 1000 }, (_, i) => `term ${i}`.padEnd(90, 'x')) } }));
      assert.deepEqual(listing(join(data, 'incoming')), []);
      assert.deepEqual(listing(join(data, 'recordings')), before);
      // Each deletion goes through on the full disk and frees the room of
      // the recordings it takes: path, recordings made (with room) before
      // the disk is filled again, its answer.
      const deletions = [
        ['/v1/me/recordings', 0, { deleted: 1, more: false }],
        ['/v1/me/history', 2, { deleted: 3, more: false }],
        ['/v1/me', 2, { deleted: 2, more: false }],
      ];
      for (const [path, made, answer] of deletions) {
        if (made > 0) {
          rmSync(ballast);
          for (let i = 0; i < made; i++) await ok(await upload(service, token, clip));
          fill();
        }
        const { body } = await attempt(`DELETE ${path}`, await call(service, 'DELETE', path, { token }));
        assert.deepEqual(body, answer, path);
        assert.deepEqual(listing(join(data, 'recordings')), [], path);
        assert.ok(statfsSync(home).bavail > 0, `${path}: no room was freed`);
      }
      assert.equal((await call(service, 'GET', '/v1/usage', { token })).status, 401);
      // A start on the full disk says so; with room again all works.
      await stopService(service);
      fill();
      assertRefusal(await refusedStart(home), /the disk is full.*make room on it/);
      rmSync(ballast);
      service = await startService(home);
      const again = await register(service, 'keeper@example.com');
      await ok(await upload(service, again, clip));
      const played = await recordingsOf(service, again);
      assert.equal(played.length, 1);
      for (const { bytes } of played) assert.deepEqual(bytes, clip);
      assert.ok(await login(service, 'keeper@example.com'));
      console.log(`on the full disk: ${seen.join('; ')}`);
    } finally {
      await stopService(service);
      rmSync(ballast, { force: true });
    }
  });
});
