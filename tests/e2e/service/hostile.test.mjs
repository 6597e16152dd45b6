// The local service as scripts/run.sh starts it, against a hostile program on
// the same machine: uploads made to freeze it or to take every place, a data
// folder others can read, a page of the development server's address, bodies
// announced too large, a read-only disk, and a dictation sent again after a
// kill. Every case adds a row of what it measured to the table at the end.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import http from 'node:http';
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SENTENCE, speak, toWebm, wordErrors } from '../lib/speech.mjs';
import { call, dataOf, ok, raw, refusedStart, register, startService, stopAll, stopService } from './service.mjs';

const work = mkdtempSync(join(tmpdir(), 'solvari-service-hostile-'));
// Readable by another user, for the case run as one.
chmodSync(work, 0o755);
let clip;
const rows = [];
const row = (what, figure, bound, pass) => rows.push([what, figure, bound, pass ? 'ok' : 'FAILED']);
before(() => {
  clip = readFileSync(toWebm(work, speak(work)));
});
after(() => {
  stopAll();
  rmSync(work, { recursive: true, force: true });
  const widths = [0, 1, 2, 3].map((i) => Math.max(...[['case', 'measured', 'bound', ''], ...rows].map((r) => r[i].length)));
  const line = (r) => r.map((c, i) => c.padEnd(widths[i])).join(' | ');
  console.log(['', line(['case', 'measured', 'bound', '']), widths.map((w) => '-'.repeat(w)).join('-|-'), ...rows.map(line)].join('\n'));
});

const MiB = 1024 * 1024;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${Math.round(x)} ms`;

// A dictation's form as the pages send it; `trailer` follows the closing
// delimiter.
function form(audio, { requestId, trailer = Buffer.alloc(0), boundary = 'hostileBoundary7MA4YWxk' } = {}) {
  const field = (name, value) => `--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`;
  return {
    type: `multipart/form-data; boundary=${boundary}`,
    body: Buffer.concat([
      Buffer.from(
        `--${boundary}\r\nContent-Disposition: form-data; name="audio"; filename="clip.webm"\r\nContent-Type: audio/webm;codecs=opus\r\n\r\n`,
      ),
      audio,
      Buffer.from(`\r\n${field('tone', 'neutral')}${field('language', 'auto')}${requestId ? field('request_id', requestId) : ''}--${boundary}--\r\n`),
      trailer,
    ]),
  };
}

// Node's http client writes a body as fast as the service reads it (fetch
// does not: it cannot deliver a gigabyte within the service's 30 s).
// Resolves to {status, body, ms, error}: `error` when the answer could not
// be read whole.
function post(service, path, { method = 'POST', token, type, body, length = body?.length ?? 0, chunk = Infinity, connection = 'close' }) {
  const t0 = performance.now();
  return new Promise((resolve) => {
    let settled = false;
    const done = (r) => {
      if (settled) return;
      settled = true;
      req.destroy();
      resolve({ ms: performance.now() - t0, ...r });
    };
    const req = http.request({
      host: '127.0.0.1',
      port: service.port,
      method,
      path,
      // A connection of its own each time: one the service closed while
      // idle is never taken up again.
      agent: false,
      headers: {
        Connection: connection,
        ...(body ? { 'Content-Type': type, 'Content-Length': length } : {}),
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
      },
    });
    req.on('response', (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => {
        let parsed;
        try {
          parsed = JSON.parse(text);
        } catch {
          return done({ status: res.statusCode, error: `unreadable answer ${JSON.stringify(text.slice(0, 80))}` });
        }
        done({ status: res.statusCode, body: parsed });
      });
      res.on('error', (e) => done({ status: res.statusCode, error: e.code ?? e.message }));
    });
    req.on('error', (e) => done({ error: e.code ?? e.message }));
    if (chunk === Infinity) return req.end(body);
    // Written piece by piece as long as the service takes them, as a client
    // with a body larger than it announced it would accept.
    let at = 0;
    const more = () => {
      while (!settled && at < length) {
        const piece = body.subarray(0, Math.min(chunk, length - at));
        at += piece.length;
        if (!req.write(piece)) return req.once('drain', more);
      }
      if (!settled) req.end();
    };
    more();
  });
}

// An upload that sends its headers and a first piece and then nothing:
// it holds its place until the service's time limit. end() lets it go.
// An upload on a connection of its own that announces `length` bytes of
// the form type `type`; the caller sends what it will of them.
const openUpload = (service, token, type, length) =>
  http.request({
    host: '127.0.0.1',
    port: service.port,
    method: 'POST',
    path: '/v1/transcribe',
    agent: false,
    headers: { 'Content-Type': type, 'Content-Length': length, Authorization: `Bearer ${token}` },
  });

function slowUpload(service, token) {
  const { type, body } = form(Buffer.alloc(64 * 1024, 1));
  const req = openUpload(service, token, type, body.length + MiB);
  req.on('error', () => undefined);
  const sent = new Promise((r) => req.write(body.subarray(0, 4096), r));
  return { sent, end: () => req.destroy() };
}

// Uploads that send their headers and then a byte every 2 s, each sent
// again a second after the service has answered and closed it (or the
// client closed it on the answer), until stop().
// `answers` holds how each ended: "status error" of the answer, or the
// connection's failure.
function drippingUpload(service, token) {
  const boundary = 'hostileBoundary7MA4YWxk';
  const head = Buffer.from(
    `--${boundary}\r\nContent-Disposition: form-data; name="audio"; filename="clip.webm"\r\nContent-Type: audio/webm;codecs=opus\r\n\r\n`,
  );
  const answers = [];
  let stopped = false;
  let current;
  const start = () => {
    let answer;
    const req = openUpload(service, token, `multipart/form-data; boundary=${boundary}`, head.length + MiB);
    current = req;
    req.on('response', (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => {
        let error;
        try {
          error = JSON.parse(text).error;
        } catch {
          error = `unreadable answer ${JSON.stringify(text.slice(0, 40))}`;
        }
        answer = `${res.statusCode} ${error}`;
      });
      res.on('error', () => undefined);
    });
    req.on('error', (e) => (answer ??= e.code ?? e.message));
    const drip = setInterval(() => req.write('x'), 2000);
    req.on('close', () => {
      clearInterval(drip);
      if (stopped) return;
      answers.push(answer ?? 'closed without an answer');
      setTimeout(() => stopped || start(), 1000);
    });
    req.write(head);
  };
  start();
  return {
    answers,
    stop() {
      stopped = true;
      current.destroy();
    },
  };
}

async function get(service, path, token) {
  const answer = await post(service, path, { method: 'GET', token });
  assert.equal(answer.status, 200, `${path}: ${JSON.stringify(answer)}`);
  return answer;
}

async function waitFor(what, test, deadline = 60_000) {
  const end = Date.now() + deadline;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const parts = (home) => readdirSync(join(dataOf(home), 'incoming')).length;

describe('the local service against a hostile local program', { concurrency: 1 }, () => {
  const home = join(work, 'service');
  let service;
  const accounts = {};
  before(async () => {
    service = await startService(home);
    for (const name of ['owner', 'other', 'slow-1', 'slow-2', 'burst-1', 'burst-2', 'burst-3', 'burst-4', 'burst-5']) {
      accounts[name] = await register(service, `${name}@example.com`);
    }
  });
  after(() => service && stopService(service));

  it('an upload padded past its closing delimiter costs what the same bytes as audio do, and stalls no one', async () => {
    const padding = Buffer.alloc(24 * MiB, 0x61);
    const asAudio = form(Buffer.concat([clip, padding]));
    const padded = form(clip, { trailer: padding });
    assert.equal(asAudio.body.length, padded.body.length);
    // Each sent while another account asks for its usage now and then,
    // which waits for its answers.
    const send = async (f) => {
      const latencies = [];
      let reading = true;
      const other = (async () => {
        while (reading) {
          const t0 = performance.now();
          await get(service, '/v1/usage', accounts.other);
          latencies.push(performance.now() - t0);
          await new Promise((r) => setTimeout(r, 20));
        }
      })();
      const answer = await post(service, '/v1/transcribe', { token: accounts.owner, ...f });
      reading = false;
      await other;
      return { ...answer, latencies };
    };
    const audio = await send(asAudio);
    const answer = await send(padded);
    const ratio = answer.ms / audio.ms;
    const { latencies } = answer;
    row('padded upload / same bytes as audio', `${ms(answer.ms)} / ${ms(audio.ms)} = ${ratio.toFixed(2)}`, '<= 2', ratio <= 2);
    row(
      "another account's requests meanwhile",
      `median ${ms(median(latencies))}, max ${ms(Math.max(...latencies))} of ${latencies.length} (beside the audio: median ${ms(median(audio.latencies))})`,
      'median < 200 ms',
      median(latencies) < 200,
    );
    assert.equal(answer.status, 200, JSON.stringify(answer));
    assert.ok(wordErrors(answer.body.text, SENTENCE) <= 1, answer.body.text);
    assert.ok(ratio <= 2, `ratio ${ratio}`);
    assert.ok(median(latencies) < 200, `median ${median(latencies)} ms`);
  });

  it("the owner's dictation is answered while two other accounts hold 64 slow uploads", async () => {
    const slow = Array.from({ length: 64 }, (_, i) => slowUpload(service, accounts[`slow-${1 + (i % 2)}`]));
    try {
      await Promise.all(slow.map((s) => s.sent));
      // Every slow upload has been taken in or turned away once a later
      // request on another connection is answered.
      await get(service, '/v1/usage', accounts.owner);
      await waitFor('the slow uploads to be received', () => parts(home) >= 4);
      const held = parts(home);
      const answer = await post(service, '/v1/transcribe', { token: accounts.owner, ...form(clip) });
      row("owner's dictation beside 64 slow uploads", `${answer.status} in ${ms(answer.ms)}; slow uploads taken in: ${held}`, '200', answer.status === 200);
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
    } finally {
      for (const s of slow) s.end();
    }
    await waitFor('the slow uploads to go', () => parts(home) === 0);
  });

  it("the owner's dictations are answered while twelve accounts signed up from one address each hold four dripping uploads", async () => {
    const tokens = [];
    for (let i = 0; i < 12; i++) {
      const res = await raw(service, 'POST', '/v1/auth/register', {
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email: `holder-${i}@example.com`, password: 'a long enough password' }),
        localAddress: '127.0.3.1',
      });
      assert.equal(res.status, 200);
      tokens.push(res.body.access_token);
    }
    const holders = tokens.flatMap((t) => Array.from({ length: 4 }, () => drippingUpload(service, t)));
    const statuses = [];
    try {
      await waitFor('the dripping uploads to take the places', () => parts(home) >= 28);
      for (let i = 0; i < 5; i++) statuses.push((await post(service, '/v1/transcribe', { token: accounts.owner, ...form(clip) })).status);
      // Wait until some of the dripping uploads have been ended and sent
      // again, so their answers can be read.
      await waitFor('the dripping uploads to be answered', () => holders.every((h) => h.answers.length > 0));
    } finally {
      for (const h of holders) h.stop();
    }
    const ended = {};
    for (const a of holders.flatMap((h) => h.answers)) ended[a] = (ended[a] ?? 0) + 1;
    const counts = Object.entries(ended).map(([k, n]) => `${n}×${k}`).join(', ');
    const served = statuses.filter((x) => x === 200).length;
    row("owner's dictations beside 12 accounts × 4 dripping uploads", `${served} of 5 answered 200; dripping uploads ended: ${counts}`, '5 of 5', served === 5);
    assert.deepEqual(statuses, [200, 200, 200, 200, 200]);
    // Each was told why it ended: refused as busy or ended as too slow.
    assert.deepEqual(Object.keys(ended).filter((k) => !['503 busy', '408 upload_too_slow'].includes(k)), []);
    await waitFor('the dripping uploads to go', () => parts(home) === 0);
  });

  it('a sixth account is served during a burst of 50 uploads of 20 MB from five others', async () => {
    const big = form(Buffer.concat([clip, Buffer.alloc(20 * 1000 * 1000 - clip.length, 0x61)]));
    const burst = Array.from({ length: 50 }, (_, i) => post(service, '/v1/transcribe', { token: accounts[`burst-${1 + (i % 5)}`], ...big }));
    // The burst is being received once a later request is answered.
    await get(service, '/v1/usage', accounts.other);
    const sixth = await post(service, '/v1/transcribe', { token: accounts.other, ...form(clip) });
    const answers = await Promise.all(burst);
    const byStatus = {};
    for (const a of answers) {
      const key = a.error ? a.error : `${a.status} ${a.body?.error ?? ''}`.trim();
      byStatus[key] = (byStatus[key] ?? 0) + 1;
    }
    const counts = Object.entries(byStatus).map(([k, n]) => `${n}×${k}`).join(', ');
    row('sixth account during 50 × 20 MB', `${sixth.status} in ${ms(sixth.ms)}; burst: ${counts}`, '200', sixth.status === 200);
    assert.equal(sixth.status, 200, JSON.stringify(sixth.body));
    // Every upload of the burst was answered, none cut off.
    assert.deepEqual(answers.filter((a) => a.error), []);
  });

  it('bodies announced too large get a 413 the client reads', async () => {
    const cases = [
      ['upload of 100 MiB', '/v1/transcribe', form(Buffer.alloc(0)).type, 100 * MiB, 'audio_too_large'],
      ['JSON body of 10 MiB', '/v1/auth/login', 'application/json', 10 * MiB, 'internal_error'],
    ];
    // Whether the client keeps the connection for another request or not.
    for (const connection of ['keep-alive', 'close']) {
      for (const [what, path, type, length, code] of cases) {
        const answer = await post(service, path, { token: accounts.owner, type, body: Buffer.alloc(MiB, 0x20), length, chunk: MiB, connection });
        const got = answer.error ?? `${answer.status} ${answer.body.error}`;
        row(`${what} announced, ${connection}`, got, `413 ${code}`, got === `413 ${code}`);
        assert.equal(got, `413 ${code}`, `${what}, ${connection}`);
      }
    }
  });

  it('a sign-up for a taken address takes as long as one for a new address', async () => {
    // Each from a client address of its own: sign-ups are counted per client.
    const timed = async (email, i) => {
      const t0 = performance.now();
      const res = await raw(service, 'POST', '/v1/auth/register', {
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email, password: 'a long enough password' }),
        localAddress: `127.0.1.${i}`,
      });
      return { ms: performance.now() - t0, status: res.status };
    };
    const taken = [];
    const fresh = [];
    // Interleaved, so a busy moment of the machine costs both alike.
    for (let i = 0; i < 15; i++) {
      taken.push(await timed('owner@example.com', 2 * i + 1));
      fresh.push(await timed(`fresh-${i}@example.com`, 2 * i + 2));
    }
    assert.deepEqual([...new Set(taken.map((x) => x.status))], [409]);
    assert.deepEqual([...new Set(fresh.map((x) => x.status))], [200]);
    const [a, b] = [median(taken.map((x) => x.ms)), median(fresh.map((x) => x.ms))];
    const ratio = a / b;
    row('sign-up: taken address / new address', `medians of 15: ${a.toFixed(1)} / ${b.toFixed(1)} ms = ${ratio.toFixed(2)}`, '0.5 to 2', ratio > 0.5 && ratio < 2);
    assert.ok(ratio > 0.5 && ratio < 2, `ratio ${ratio}`);
  });

  it('a page of the development server address is refused unless the service was started for development', async () => {
    const signUp = (s, email) =>
      call(s, 'POST', '/v1/auth/register', { body: { email, password: 'a long enough password' }, headers: { Origin: 'http://localhost:5173' } });
    const refused = await signUp(service, 'page@example.com');
    const dev = await startService(join(work, 'development'), { args: ['--dev'] });
    let allowed;
    try {
      allowed = await signUp(dev, 'page@example.com');
    } finally {
      await stopService(dev);
    }
    const got = `${refused.status} ${(await refused.json()).error}; with --dev ${allowed.status}`;
    row('sign-up from http://localhost:5173', got, '403 forbidden_origin; with --dev 200', refused.status === 403 && allowed.status === 200);
    assert.equal(refused.status, 403);
    assert.equal(allowed.status, 200);
  });

  it('a dictation sent again after a kill and a restart is answered from its history item', async () => {
    const upload = () => post(service, '/v1/transcribe', { token: accounts.owner, ...form(clip, { requestId: 'sent-again-1' }) });
    const usage = async () => (await get(service, '/v1/usage', accounts.owner)).body.words_used;
    const items = async () => (await get(service, '/v1/history?limit=500', accounts.owner)).body.items.length;
    const [words0, items0] = [await usage(), await items()];
    const first = await upload();
    assert.equal(first.status, 200);
    await stopService(service, 'SIGKILL');
    service = await startService(home);
    const again = await upload();
    assert.equal(again.status, 200);
    const [charged, added] = [(await usage()) - words0, (await items()) - items0];
    row('same request_id after kill + restart', `words charged ${charged} for ${first.body.word_count}, items added ${added}`, `${first.body.word_count} words, 1 item`, charged === first.body.word_count && added === 1);
    assert.equal(again.body.text, first.body.text);
    assert.equal(charged, first.body.word_count);
    assert.equal(added, 1);
  });
});

describe('the local service with its data where others could read it', { concurrency: 1 }, () => {
  it('makes its files 0600 in a folder of mode 0755, and another user reads none of them', async () => {
    const home = join(work, 'open-folder');
    const data = dataOf(home);
    mkdirSync(data, { recursive: true });
    chmodSync(home, 0o755);
    chmodSync(data, 0o755);
    const service = await startService(home);
    try {
      const token = await register(service, 'private@example.com');
      await ok(await call(service, 'PUT', '/v1/dictionary', { token, body: { terms: ['Confidential'] } }));
      assert.equal((await post(service, '/v1/transcribe', { token, ...form(clip) })).status, 200);
      const folderMode = statSync(data).mode & 0o777;
      // Opened again as it was, the files still keep others out.
      chmodSync(data, 0o755);
      chmodSync(join(data, 'recordings'), 0o755);
      const files = ['service.db', 'service.db-wal', 'service.db-shm', ...readdirSync(join(data, 'recordings')).map((n) => `recordings/${n}`)];
      const modes = files.map((f) => `${f} ${(statSync(join(data, f)).mode & 0o777).toString(8)}`);
      const nobody = 65534;
      const readable = files.filter(
        (f) => spawnSync('setpriv', [`--reuid=${nobody}`, `--regid=${nobody}`, '--clear-groups', 'cat', join(data, f)]).status === 0,
      );
      row('files in a 0755 folder', `${modes.join(', ')}; folder made ${folderMode.toString(8)}`, 'all 600', modes.every((m) => m.endsWith(' 600')));
      row('read by another local user', `${readable.length} of ${files.length} files`, '0', readable.length === 0);
      assert.equal(files.length, 4);
      assert.deepEqual(modes.filter((m) => !m.endsWith(' 600')), []);
      assert.deepEqual(readable, []);
      assert.equal(folderMode, 0o700);
      assert.match(service.stderr(), /other users could read .*it is now 700/);
    } finally {
      await stopService(service);
    }
  });

  it('a data folder on a read-only disk is refused in one line that says so', { skip: process.getuid() !== 0 && 'mounting needs root' }, async () => {
    const home = join(work, 'read-only-disk');
    mkdirSync(home);
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=8m', 'solvari-ro', home]);
    try {
      await stopService(await startService(home));
      execFileSync('mount', ['-o', 'remount,ro', home]);
      const start = await refusedStart(home);
      const line = start.stderr.trim();
      row('start on a read-only disk', line.replace(/^.*?service\.db: /, '').replace(/\. Nothing was changed.*/, '').replaceAll(work, '…'), 'says read-only', /read-only/.test(line));
      assert.equal(start.code, 1);
      assert.equal(line.split('\n').length, 1, line);
      assert.match(line, /is on a read-only file system/);
    } finally {
      execFileSync('umount', [home]);
    }
  });
});
