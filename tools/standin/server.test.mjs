// Run with: node --test tools/standin/
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import http from 'node:http';
import { randomBytes, scryptSync, createHash } from 'node:crypto';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statfsSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import Database from 'better-sqlite3';
import { createStandin, DEFAULT_TRANSCRIPT, MAX_AUDIO_BYTES } from './server.mjs';
import { cleanText } from './recognizer.mjs';
import { StoreError } from './store.mjs';
import { createAdmission, UPLOAD_LIMITS } from './uploads.mjs';
import { createThrottle } from './accounts.mjs';
import { fillDisk, rawRequest, request } from './client.mjs';

let base;
let standin;

before(async () => {
  standin = createStandin({ allowOrigins: ['http://127.0.0.1:9999'], control: true });
  await new Promise((r) => standin.server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${standin.server.address().port}`;
});
after(() => {
  standin.server.closeAllConnections();
  standin.server.close(() => standin.close());
});
beforeEach(() => standin.reset());

const json = (method, path, body, token, headers = {}) => request(base, method, path, { body, token, headers });
const control = (name, body) => json(body === undefined ? 'GET' : 'POST', `/__control/${name}`, body).then((r) => r.json());

async function signUp(email = 'ann@example.com', password = 'password1') {
  const res = await json('POST', '/v1/auth/register', { email, password });
  assert.equal(res.status, 200);
  return (await res.json()).access_token;
}

function upload(token, { type = 'audio/webm;codecs=opus', size = 1000, tone = 'neutral', language = 'auto', translate = 'false' } = {}) {
  const form = new FormData();
  form.append('audio', new Blob([new Uint8Array(size).fill(7)], { type }), type.includes('mp4') ? 'clip.mp4' : 'clip.webm');
  form.append('tone', tone);
  form.append('language', language);
  form.append('translate', translate);
  return fetch(`${base}/v1/transcribe`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
}

async function expectError(res, status, code) {
  assert.equal(res.status, status, `status for ${code}`);
  const body = await res.json();
  assert.equal(body.error, code);
  assert.equal(typeof body.message, 'string');
  assert.ok(res.headers.get('x-request-id'));
  return body;
}

test('register, login and the account errors', async () => {
  const token = await signUp('Ann@Example.com');
  assert.match(token, /^[0-9a-f]{48}$/);
  await expectError(await json('POST', '/v1/auth/register', { email: 'ann@example.com', password: 'password2' }), 409, 'email_taken');
  // Two registrations at once: one account, one refusal.
  const both = await Promise.all([1, 2].map(() => json('POST', '/v1/auth/register', { email: 'twin@example.com', password: 'password1' })));
  assert.deepEqual(both.map((r) => r.status).sort(), [200, 409]);
  const login = await json('POST', '/v1/auth/login', { email: ' ANN@example.com', password: 'password1' });
  assert.equal(login.status, 200);
  assert.notEqual((await login.json()).access_token, token);
  await expectError(await json('POST', '/v1/auth/login', { email: 'ann@example.com', password: 'password2' }), 401, 'invalid_credentials');
  await expectError(await json('POST', '/v1/auth/login', { email: 'bob@example.com', password: 'password1' }), 401, 'invalid_credentials');
  // Neither the password nor a token is kept as given.
  const db = new Database(join(standin.dataDir, 'service.db'), { readonly: true });
  const dump = JSON.stringify(db.prepare('SELECT * FROM users').all().concat(db.prepare('SELECT * FROM tokens').all()), (_k, v) =>
    v?.type === 'Buffer' ? Buffer.from(v.data).toString('latin1') : v,
  );
  db.close();
  assert.ok(!dump.includes('password1') && !dump.includes(token));
});

test('bad input gets an error code, never a crash', async () => {
  const token = await signUp();
  const cases = [
    ['POST', '/v1/auth/register', {}, undefined, 400, 'invalid_credentials'],
    // A refused registration never reads as a wrong password.
    ['POST', '/v1/auth/register', { email: 'x@y.z', password: 'short' }, undefined, 400, 'invalid_password'],
    ['POST', '/v1/auth/register', { email: 'x@y.z', password: 'p'.repeat(1025) }, undefined, 400, 'invalid_password'],
    ['POST', '/v1/auth/register', { email: 'no-at-sign', password: 'password1' }, undefined, 400, 'invalid_email'],
    ['POST', '/v1/auth/login', { email: 5, password: ['x'] }, undefined, 400, 'invalid_credentials'],
    ['POST', '/v1/auth/login', 'not json', undefined, 400, 'internal_error'],
    ['POST', '/v1/auth/login', 'null', undefined, 400, 'internal_error'],
    ['PUT', '/v1/dictionary', { terms: 'a' }, token, 400, 'internal_error'],
    ['PUT', '/v1/dictionary', { terms: [1] }, token, 400, 'internal_error'],
    ['PATCH', '/v1/me/settings', { save_audio: 'yes' }, token, 400, 'internal_error'],
    ['PATCH', '/v1/me/settings', { other: true }, token, 400, 'internal_error'],
    ['GET', '/v1/history?limit=0', undefined, token, 400, 'internal_error'],
    ['GET', '/v1/history?limit=2.5', undefined, token, 400, 'internal_error'],
    ['GET', '/v1/history/999/audio', undefined, token, 404, 'not_found'],
    ['GET', '/v1/history/%E0%A4%A/audio', undefined, token, 404, 'not_found'],
    // Unknown paths and methods never read as a missing recording.
    ['GET', '/v1/nothing', undefined, token, 404, 'unknown_endpoint'],
    ['DELETE', '/v1/usage', undefined, token, 405, 'method_not_allowed'],
    ['PUT', '/v1/dictionary', { terms: ['x'.repeat(101)] }, token, 400, 'term_too_long'],
    ['PUT', '/v1/dictionary', { terms: Array.from({ length: 1001 }, (_, i) => `t${i}`) }, token, 400, 'too_many_terms'],
    ['GET', '/v1/usage', undefined, undefined, 401, 'unauthorized'],
    ['GET', '/v1/usage', undefined, 'forged', 401, 'unauthorized'],
    ['POST', '/v1/transcribe', { audio: 'x' }, token, 400, 'invalid_audio'],
    ['POST', '/__control/queue', { op: 'nope', text: 'x' }, undefined, 400, 'internal_error'],
    ['POST', '/__control/reset', 'x', undefined, 400, 'internal_error'],
  ];
  for (const [method, path, body, tok, status, code] of cases) {
    await expectError(await json(method, path, body, tok), status, code);
  }
  // Still serving after all of it.
  assert.equal((await json('GET', '/v1/languages')).status, 200);
});

test('oversized bodies are refused promptly', async () => {
  const big = 'x'.repeat(70 * 1024);
  await expectError(await json('POST', '/v1/auth/login', JSON.stringify({ email: big, password: 'p' })), 413, 'internal_error');
  const token = await signUp();
  await expectError(await upload(token, { size: MAX_AUDIO_BYTES + 10 }), 413, 'audio_too_large');

  // A body announced far larger than it is gets its whole answer without
  // waiting for the rest, and the connection stays open to take what the
  // client is still sending.
  const { port } = standin.server.address();
  for (const [path, type, code] of [
    ['/v1/auth/login', 'application/json', 'internal_error'],
    ['/v1/transcribe', 'multipart/form-data; boundary=x', 'audio_too_large'],
  ]) {
    const answer = await new Promise((resolve, reject) => {
      const sock = net.connect(port, '127.0.0.1', () => {
        sock.write(`POST ${path} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nAuthorization: Bearer ${token}\r\nContent-Type: ${type}\r\nContent-Length: 999999999\r\n\r\n{`);
      });
      let data = '';
      sock.on('data', (d) => {
        data += d;
        if (!data.endsWith('\r\n0\r\n\r\n')) return; // the last piece of a chunked answer
        // Still taking the body after the answer.
        sock.write(Buffer.alloc(64 * 1024), (e) => (sock.destroy(), e ? reject(e) : resolve(data)));
      });
      sock.on('error', reject);
      setTimeout(() => reject(new Error('no answer')), 3000);
    });
    assert.match(answer, /^HTTP\/1.1 413/, path);
    assert.doesNotMatch(answer, /Connection: close/i, path);
    assert.equal(JSON.parse(/\{.*\}/s.exec(answer)[0]).error, code, path);
  }
});

test('transcribe parses a browser form, records what it got and keeps history with audio', async () => {
  const token = await signUp();
  const res = await upload(token, { type: 'audio/mp4', size: 321, tone: 'formal', language: 'de', translate: 'true' });
  assert.equal(res.status, 200);
  const body = await res.json();
  assert.deepEqual(body, {
    text: DEFAULT_TRANSCRIPT,
    word_count: 5,
    language: 'de',
    // Asked for, but this service translates nothing.
    translated: false,
    usage: { words_used: 5, word_limit: 2000, resets_at: body.usage.resets_at },
  });
  assert.equal((await (await json('GET', '/v1/languages')).json()).translation, false);
  const { uploads } = await control('received');
  assert.deepEqual(uploads, [
    {
      audio_type: 'audio/mp4',
      audio_size: 321,
      audio_name: 'clip.mp4',
      tone: 'formal',
      language: 'de',
      translate: 'true',
      request_id: null,
      parts: ['audio', 'tone', 'language', 'translate'],
      email: 'ann@example.com',
    },
  ]);
  const { items } = await (await json('GET', '/v1/history', undefined, token)).json();
  assert.equal(items.length, 1);
  assert.equal(items[0].has_audio, true);
  const audio = await json('GET', `/v1/history/${items[0].id}/audio`, undefined, token);
  assert.equal(audio.headers.get('content-type'), 'audio/mp4');
  assert.equal((await audio.arrayBuffer()).byteLength, 321);
});

// A multipart body sent as the given pieces, each written on its own (no
// Content-Length when chunked); resolves to the answer's status and body.
function sendPieces(token, boundary, pieces, { chunked = false } = {}) {
  const length = pieces.reduce((n, p) => n + p.length, 0);
  return new Promise((resolve, reject) => {
    const req = http.request(`${base}/v1/transcribe`, {
      method: 'POST',
      headers: {
        Authorization: `Bearer ${token}`,
        'Content-Type': `multipart/form-data; boundary=${boundary}`,
        ...(chunked ? {} : { 'Content-Length': length }),
      },
    }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(text) }));
    });
    req.on('error', reject);
    req.on('socket', (sock) => sock.setNoDelay(true));
    (async () => {
      for (const p of pieces) if (!req.write(p)) await new Promise((r) => req.once('drain', r));
      req.end();
    })();
  });
}

test('the upload form is read as it arrives, in any pieces, and nothing of a refused one is left', async () => {
  const token = await signUp();
  const audio = '\t'.repeat(3000);
  const form = (b, { audioPart = audio, tail = `--${b}--\r\n` } = {}) =>
    `--${b}\r\nContent-Disposition: form-data; name="tone"\r\n\r\nformal\r\n` +
    `--${b}\r\nContent-Disposition: form-data; name="audio"; filename="clip.webm"\r\nContent-Type: audio/webm;codecs=opus\r\n\r\n${audioPart}\r\n` +
    `--${b}\r\nContent-Disposition: form-data; name="request_id"\r\n\r\nid-\u00e9\r\n` +
    tail;
  // Every cut of the body, so each delimiter is split at every place once.
  const pieces = (text, size) => Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size));
  const B = '----formBoundary7MA4YWxk';
  const cases = [
    ['in one piece', B, [form(B)], {}, 200],
    ['in 1-byte pieces', B, pieces(form(B), 1), {}, 200],
    ['in 7-byte pieces, chunked', B, pieces(form(B), 7), { chunked: true }, 200],
    ['its boundary quoted', `"${B}"`, [form(B)], {}, 200],
    ['cut before its last delimiter', B, [form(B, { tail: `--${B}` })], {}, 400, 'invalid_audio'],
    ['a field too long', B, [form(B).replace('formal', 'x'.repeat(20_000))], {}, 400, 'invalid_audio'],
    ['a recording over the limit, its size not announced', B, [form(B, { audioPart: '' }).replace('\r\n\r\n\r\n--', '\r\n\r\n' + 'x'.repeat(MAX_AUDIO_BYTES + 1) + '\r\n--')], { chunked: true }, 413, 'audio_too_large'],
  ];
  for (const [name, boundary, parts, options, status, code] of cases) {
    const res = await sendPieces(token, boundary, parts.map((p) => Buffer.from(p)), options);
    assert.equal(res.status, status, name);
    if (code) assert.equal(res.body.error, code, name);
    assert.deepEqual(readdirSync(join(standin.dataDir, 'incoming')), [], name);
  }
  const { uploads } = await control('received');
  assert.equal(uploads.length, 4);
  for (const u of uploads) {
    assert.deepEqual([u.audio_type, u.audio_size, u.tone, u.request_id], ['audio/webm;codecs=opus', 3000, 'formal', 'id-\u00e9']);
  }
  // The same request_id four times: one item.
  const { items } = await (await json('GET', '/v1/history', undefined, token)).json();
  assert.equal(items.length, 1);
  const played = await json('GET', `/v1/history/${items[0].id}/audio`, undefined, token);
  assert.deepEqual(Buffer.from(await played.arrayBuffer()), Buffer.from(audio));
});

test('transcribe refusals', async () => {
  const token = await signUp();
  const cases = [
    [{ type: 'text/plain' }, 415, 'unsupported_media'],
    [{ size: 0 }, 400, 'invalid_audio'],
    [{ tone: 'angry' }, 400, 'internal_error'],
    [{ translate: 'yes' }, 400, 'internal_error'],
    [{ language: 'xx' }, 400, 'unsupported_language'],
  ];
  for (const [opts, status, code] of cases) await expectError(await upload(token, opts), status, code);

  await control('languages', { auto_detect: false, translation: false, languages: [{ code: 'en', name: 'English' }] });
  await expectError(await upload(token, { language: 'auto' }), 400, 'unsupported_language');

  await control('usage', { email: 'ann@example.com', words_used: 2000 });
  const quota = await expectError(await upload(token, { language: 'en' }), 429, 'quota_exceeded');
  assert.ok(!Number.isNaN(Date.parse(quota.resets_at)));
});

test('control: queued transcripts and errors, latency, revoke', async () => {
  const token = await signUp();
  await control('queue', { text: 'first words here' });
  await control('queue', { error: 'stt_failed', status: 502, message: 'engine down' });
  assert.equal((await (await upload(token)).json()).text, 'first words here');
  const failed = await upload(token);
  assert.equal((await expectError(failed, 502, 'stt_failed')).message, 'engine down');
  assert.equal((await (await upload(token)).json()).text, DEFAULT_TRANSCRIPT);

  await control('queue', { op: 'usage', error: 'quota_exceeded', status: 429, resets_at: '2030-01-01T00:00:00Z' });
  assert.equal((await expectError(await json('GET', '/v1/usage', undefined, token), 429, 'quota_exceeded')).resets_at, '2030-01-01T00:00:00Z');

  await control('latency', { op: 'languages', ms: 300 });
  const t0 = Date.now();
  await json('GET', '/v1/languages');
  assert.ok(Date.now() - t0 >= 290);

  await control('revoke', { token });
  await expectError(await json('GET', '/v1/usage', undefined, token), 401, 'unauthorized');
});

test('dictionary, settings and paged deletions', async () => {
  const token = await signUp();
  const put = await json('PUT', '/v1/dictionary', { terms: ['Solvari', ' solvari', '', 'Kubernetes'] }, token);
  assert.deepEqual(await put.json(), { terms: ['Solvari', 'Kubernetes'] });
  assert.deepEqual(await (await json('GET', '/v1/dictionary', undefined, token)).json(), { terms: ['Solvari', 'Kubernetes'] });

  assert.deepEqual(await (await json('PATCH', '/v1/me/settings', { save_audio: false }, token)).json(), { save_audio: false });
  await upload(token);
  await json('PATCH', '/v1/me/settings', { save_audio: true }, token);
  for (let i = 0; i < 60; i++) await upload(token, { size: 10 });
  const { items } = await (await json('GET', '/v1/history?limit=100', undefined, token)).json();
  assert.equal(items.length, 61);
  assert.equal(items.at(-1).has_audio, false);
  await expectError(await json('GET', `/v1/history/${items.at(-1).id}/audio`, undefined, token), 404, 'not_found');

  const del = async (path) => (await json('DELETE', path, undefined, token)).json();
  assert.deepEqual(await del('/v1/me/recordings'), { deleted: 50, more: true });
  assert.deepEqual(await del('/v1/me/recordings'), { deleted: 10, more: false });
  assert.deepEqual(await del('/v1/me/history'), { deleted: 50, more: true });
  assert.deepEqual(await del('/v1/me/history'), { deleted: 11, more: false });
  assert.deepEqual(await del('/v1/me'), { deleted: 0, more: false });
  await expectError(await json('GET', '/v1/usage', undefined, token), 401, 'unauthorized');
});

test('CORS for the program and configured origins only; control has none', async () => {
  for (const [origin, allowed] of [
    ['solvari://localhost', true],
    // The web development server's address is trusted only by a service
    // started for development: any local program may serve a page there.
    ['http://localhost:5173', false],
    ['http://127.0.0.1:9999', true],
    ['https://evil.example', false],
  ]) {
    const pre = await fetch(`${base}/v1/transcribe`, {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization' },
    });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers.get('access-control-allow-origin'), allowed ? origin : null, origin);
    if (allowed) {
      assert.match(pre.headers.get('access-control-allow-headers'), /Authorization/);
      assert.equal(pre.headers.get('access-control-expose-headers'), 'X-Request-ID');
    }
  }
  const dev = createStandin({ dev: true });
  assert.ok(dev.origins.has('http://localhost:5173'));
  dev.close();
  const ctl = await json('POST', '/__control/reset', {}, undefined, { Origin: 'solvari://localhost' });
  assert.equal(ctl.headers.get('access-control-allow-origin'), null);
  await expectError(await fetch(`${base}/__control/reset`, { method: 'POST', body: '{}' }), 415, 'unsupported_content_type');
});

// 16 kHz mono 16-bit silence as a WAV file.
function wav(seconds) {
  const data = Math.round(seconds * 16000) * 2;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0, 'latin1');
  b.writeUInt32LE(36 + data, 4);
  b.write('WAVEfmt ', 8, 'latin1');
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24);
  b.writeUInt32LE(32000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36, 'latin1');
  b.writeUInt32LE(data, 40);
  return b;
}

async function started(options) {
  const s = createStandin({ control: true, ...options });
  await new Promise((r) => s.server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${s.server.address().port}`;
  const call = (method, path, body, token) => request(url, method, path, { body, token });
  const send = (token, bytes, type = 'audio/wav') => {
    const form = new FormData();
    form.append('audio', new Blob([bytes], { type }), 'clip.webm');
    return fetch(`${url}/v1/transcribe`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
  };
  const close = () => new Promise((r) => (s.server.closeAllConnections(), s.server.close(r))).then(() => s.close());
  return { ...s, call, send, close };
}

test('cleaning the recognised words', () => {
  const cases = [
    ['', [], ''],
    ['   ', [], ''],
    ['hello world', [], 'Hello world.'],
    ['is it done?', [], 'Is it done?'],
    ['ask  the\tteam', [], 'Ask the team.'],
    ['deploy to kubernetes today', ['Kubernetes'], 'Deploy to Kubernetes today.'],
    ['iphone sales in new york city', ['iPhone', 'New York', 'New York City'], 'iPhone sales in New York City.'],
    // Whole words only, and the saved spelling as saved.
    ['the cats scatter', ['CAT'], 'The cats scatter.'],
    ['a plus b', ['C++', 'a+'], 'A plus b.'],
  ];
  for (const [words, terms, want] of cases) assert.equal(cleanText(words, terms), want, JSON.stringify([words, terms]));
});

test('recognition: cleaned words with the dictionary, the real duration, refusals', async () => {
  const heard = [];
  const recognizer = {
    recognize: async (pcm) => {
      heard.push(pcm.length);
      if (heard.length === 2) throw new Error('decoder gone');
      return 'send it to kubernetes';
    },
  };
  const s = await started({ recognizer });
  try {
    const { access_token: token } = await (await s.call('POST', '/v1/auth/register', { email: 'r@example.com', password: 'password1' })).json();
    await s.call('PUT', '/v1/dictionary', { terms: ['Kubernetes'] }, token);
    const body = await (await s.send(token, wav(1.5))).json();
    assert.equal(body.text, 'Send it to Kubernetes.');
    assert.equal(body.word_count, 4);
    assert.deepEqual(heard, [1.5 * 16000 * 2]);
    const { items } = await (await s.call('GET', '/v1/history', undefined, token)).json();
    assert.equal(items[0].audio_seconds, 1.5);
    // A queued text wins without the recogniser.
    await fetch(`http://127.0.0.1:${s.server.address().port}/__control/queue`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ text: 'queued' }),
    });
    assert.equal((await (await s.send(token, wav(0.5))).json()).text, 'queued');
    assert.equal(heard.length, 1);
    await expectError(await s.send(token, Buffer.from('not a recording at all')), 400, 'invalid_audio');
    await expectError(await s.send(token, wav(0.25)), 502, 'stt_failed');
    // No history item and no words for the failures.
    assert.equal((await (await s.call('GET', '/v1/history', undefined, token)).json()).items.length, 2);
  } finally {
    await s.close();
  }
});

test('data lasts across restarts; deleting an account removes its files', async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'standin-test-'));
  try {
    let s = await started({ dataDir });
    const { access_token: token } = await (await s.call('POST', '/v1/auth/register', { email: 'p@example.com', password: 'password1' })).json();
    // A full dictionary saves.
    const full = Array.from({ length: 1000 }, (_, i) => `${i}`.padEnd(100, 'é'));
    assert.equal((await s.call('PUT', '/v1/dictionary', { terms: full }, token)).status, 200);
    await s.call('PATCH', '/v1/me/settings', { save_audio: true }, token);
    await s.send(token, wav(0.2));
    await s.close();

    s = await started({ dataDir });
    assert.equal((await s.call('GET', '/v1/usage', undefined, token)).status, 200, 'tokens last');
    const again = await (await s.call('POST', '/v1/auth/login', { email: 'p@example.com', password: 'password1' })).json();
    assert.deepEqual((await (await s.call('GET', '/v1/dictionary', undefined, again.access_token)).json()).terms, full);
    const { items } = await (await s.call('GET', '/v1/history', undefined, again.access_token)).json();
    const audio = await s.call('GET', `/v1/history/${items[0].id}/audio`, undefined, again.access_token);
    assert.deepEqual(Buffer.from(await audio.arrayBuffer()), wav(0.2));
    assert.equal(readdirSync(join(dataDir, 'recordings')).length, 1);
    await s.call('DELETE', '/v1/me', undefined, again.access_token);
    assert.deepEqual(readdirSync(join(dataDir, 'recordings')), []);
    await s.close();
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
});

const raw = rawRequest;

test('only programs and the allowed pages reach the service, at its own address', async () => {
  const port = new URL(base).port;
  const reg = (email) => JSON.stringify({ email, password: 'password1' });
  const cases = [
    // name, method, path, headers, body, status, code
    ['another site\'s name for 127.0.0.1', 'GET', '/v1/languages', { Host: `attacker.example:${port}` }, undefined, 421, 'wrong_host'],
    ['another port', 'GET', '/v1/languages', { Host: '127.0.0.1:1' }, undefined, 421, 'wrong_host'],
    ['no port', 'GET', '/v1/languages', { Host: 'localhost' }, undefined, 421, 'wrong_host'],
    ['localhost', 'GET', '/v1/languages', { Host: `localhost:${port}` }, undefined, 200],
    ['IPv6 loopback', 'GET', '/v1/languages', { Host: `[::1]:${port}` }, undefined, 200],
    ['a plain form post', 'POST', '/v1/auth/register', { 'Content-Type': 'text/plain' }, reg('form@example.com'), 415, 'unsupported_content_type'],
    ['an urlencoded form', 'POST', '/v1/auth/login', { 'Content-Type': 'application/x-www-form-urlencoded' }, 'email=a&password=b', 415, 'unsupported_content_type'],
    ['a foreign page', 'POST', '/v1/auth/register', { 'Content-Type': 'application/json', Origin: 'https://evil.example' }, reg('evil@example.com'), 403, 'forbidden_origin'],
    ['a foreign page deleting', 'DELETE', '/v1/me', { Origin: 'null' }, undefined, 403, 'forbidden_origin'],
    ['the program\'s page', 'POST', '/v1/auth/register', { 'Content-Type': 'application/json', Origin: 'solvari://localhost' }, reg('page@example.com'), 200],
    ['a page driving the control', 'POST', '/__control/reset', { 'Content-Type': 'application/json', Origin: 'solvari://localhost' }, '{}', 403, 'forbidden_origin'],
  ];
  for (const [name, method, path, headers, body, status, code] of cases) {
    const res = await raw(base, method, path, { headers, body });
    assert.equal(res.status, status, name);
    if (code) assert.equal(res.body.error, code, name);
  }
  const { users } = await control('state');
  assert.deepEqual(users.map((u) => u.email), ['page@example.com']);

  // Without the switch there is no control interface at all; with
  // --allow-host another name is answered too.
  const s = await started({ control: false, allowHosts: ['solvari.test'] });
  try {
    const url = `http://127.0.0.1:${s.server.address().port}`;
    for (const [method, path, body] of [['GET', '/__control/state'], ['POST', '/__control/account', { email: 'x@example.com', password: 'password1' }]]) {
      await expectError(await fetch(url + path, { method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) }), 404, 'unknown_endpoint');
    }
    await expectError(await s.call('POST', '/v1/auth/login', { email: 'x@example.com', password: 'password1' }), 401, 'invalid_credentials');
    assert.equal((await raw(url, 'GET', '/v1/languages', { headers: { Host: `solvari.test:${s.server.address().port}` } })).status, 200);
  } finally {
    await s.close();
  }
});

test('sessions: signing out ends one, thirty idle days end any, use keeps one going', async () => {
  let t = Date.UTC(2030, 0, 7);
  const s = await started({ now: () => t });
  const DAY = 24 * 3600 * 1000;
  try {
    const creds = { email: 's@example.com', password: 'password1' };
    const { access_token: first } = await (await s.call('POST', '/v1/auth/register', creds)).json();
    const { access_token: second } = await (await s.call('POST', '/v1/auth/login', creds)).json();
    const { access_token: idle } = await (await s.call('POST', '/v1/auth/login', creds)).json();
    const usage = (token) => s.call('GET', '/v1/usage', undefined, token);

    const out = await s.call('POST', '/v1/auth/logout', undefined, first);
    assert.equal(out.status, 204);
    await expectError(await usage(first), 401, 'unauthorized');
    await expectError(await s.call('POST', '/v1/auth/logout', undefined, first), 401, 'unauthorized');
    for (const days of [29, 29]) {
      t += days * DAY;
      assert.equal((await usage(second)).status, 200, `used after ${days} days`);
    }
    await expectError(await usage(idle), 401, 'unauthorized');
    t += 31 * DAY;
    await expectError(await usage(second), 401, 'unauthorized');
  } finally {
    await s.close();
  }
});

test('failed sign-ins wait longer and longer per address and per client, never for good', async () => {
  let t = Date.UTC(2030, 0, 7);
  const s = await started({ now: () => t });
  try {
    const url = `http://127.0.0.1:${s.server.address().port}`;
    const signIn = (email, password, localAddress) =>
      raw(url, 'POST', '/v1/auth/login', {
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email, password }),
        localAddress,
      });
    await s.call('POST', '/v1/auth/register', { email: 'owner@example.com', password: 'the right one' });
    for (let i = 0; i < 5; i++) assert.equal((await signIn('owner@example.com', 'wrong')).status, 401);
    // The right password waits too: waiting tells nothing.
    let refused = await signIn('Owner@Example.com', 'the right one');
    assert.deepEqual([refused.status, refused.body.error, refused.headers['retry-after']], [429, 'too_many_attempts', '1']);
    t += 1000;
    assert.equal((await signIn('owner@example.com', 'wrong')).status, 401);
    t += 1999;
    assert.equal((await signIn('owner@example.com', 'the right one')).status, 429);
    t += 1;
    assert.equal((await signIn('owner@example.com', 'the right one')).status, 200);
    // Each wait doubles up to five minutes, and no further.
    const waits = [];
    for (let i = 0; i < 40 && waits.at(-1) !== 300; i++) {
      refused = await signIn('owner@example.com', 'wrong');
      if (refused.status !== 429) continue;
      waits.push(Number(refused.headers['retry-after']));
      t += waits.at(-1) * 1000;
    }
    assert.deepEqual(waits, [1, 2, 4, 8, 16, 32, 64, 128, 256, 300]);
    assert.equal((await signIn('owner@example.com', 'wrong')).status, 401);
    assert.equal((await signIn('owner@example.com', 'wrong')).headers['retry-after'], '300');
    t += 300_000;
    assert.equal((await signIn('owner@example.com', 'the right one')).status, 200);

    // Many addresses from one client: that client waits, another does not.
    for (let i = 0; i < 50; i++) assert.equal((await signIn(`guess${i}@example.com`, 'x', '127.0.0.2')).status, 401);
    assert.equal((await signIn('guess-more@example.com', 'x', '127.0.0.2')).status, 429);
    assert.equal((await signIn('guess-more@example.com', 'x', '127.0.0.3')).status, 401);
    // The control's reset forgets them with the accounts, so one test's
    // failures never slow the next.
    s.reset();
    await s.call('POST', '/v1/auth/register', { email: 'owner@example.com', password: 'the right one' });
    assert.equal((await signIn('guess-more@example.com', 'x', '127.0.0.2')).status, 401);
  } finally {
    await s.close();
  }
});

test('a key made to wait keeps its wait however many other keys fail, and the table stays bounded', () => {
  let t = Date.UTC(2030, 0, 7);
  const limits = { free: 5, baseMs: 1000, capMs: 300_000 };
  const failOften = (throttle, key, n) => {
    for (let i = 0; i < n; i++) throttle.fail(key);
  };
  // others: how many other keys fail and how often each; the throttled key
  // must still wait after them.
  const cases = [
    ['10,050 other keys failing once', 10_050, 1],
    ['10,050 other keys each used up to their last free try', 10_050, 4],
  ];
  for (const [name, count, times] of cases) {
    const throttle = createThrottle(limits, () => t);
    failOften(throttle, 'owner@example.com', 5);
    for (let i = 0; i < count; i++) failOften(throttle, `made-up-${i}@example.com`, times);
    assert.equal(throttle.waitMs('owner@example.com'), 1000, name);
    assert.ok(throttle.size() <= 10_000, `${name}: ${throttle.size()} keys kept`);
  }
  // When every key kept waits, memory still wins: the oldest goes (and the
  // new key stays counted); keys unused for an hour go before any other.
  const small = createThrottle(limits, () => t, 3);
  for (const key of ['a', 'b', 'c', 'd']) failOften(small, key, 5);
  assert.deepEqual(['a', 'b', 'c', 'd'].map((k) => small.waitMs(k) > 0), [false, true, true, true]);
  t += 3600_001;
  for (const key of ['g', 'e', 'f']) small.fail(key);
  failOften(small, 'g', 4);
  assert.ok(small.waitMs('g') > 0);
  assert.equal(small.size(), 3);
});

test('sign-ups per client: twenty, then each waits twice as long; a taken address counts as one', async () => {
  let t = Date.UTC(2030, 0, 7);
  const s = await started({ now: () => t });
  try {
    const url = `http://127.0.0.1:${s.server.address().port}`;
    const signUp = (email, localAddress) =>
      raw(url, 'POST', '/v1/auth/register', {
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email, password: 'password1' }),
        localAddress,
      });
    const statuses = [];
    for (let i = 0; i < 20; i++) statuses.push((await signUp(i % 2 ? `new${i}@example.com` : 'taken@example.com')).status);
    assert.deepEqual([...new Set(statuses)].sort(), [200, 409]);
    const waits = [];
    for (let i = 0; i < 9; i++) {
      const refused = await signUp(`later${i}@example.com`);
      assert.deepEqual([refused.status, refused.body.error], [429, 'too_many_attempts']);
      waits.push(Number(refused.headers['retry-after']));
      t += waits.at(-1) * 1000;
      assert.equal((await signUp(`later${i}@example.com`)).status, 200);
    }
    assert.deepEqual(waits, [1, 2, 4, 8, 16, 32, 60, 60, 60]);
    // Another client is not held up; the control's reset forgets them all.
    assert.equal((await signUp('elsewhere@example.com', '127.0.0.2')).status, 200);
    s.reset();
    assert.equal((await signUp('after-reset@example.com')).status, 200);
  } finally {
    await s.close();
  }
});

test('decoding turns go round the accounts that wait', async () => {
  const a = createAdmission({ house: 10, perAccount: 10, decoding: 1 });
  const order = [];
  const run = async (account) => {
    const done = await a.turn(account);
    order.push(account);
    await new Promise((r) => setImmediate(r));
    done();
  };
  await Promise.all(['ann', 'ann', 'ann', 'ann', 'bob', 'cid'].map(run));
  assert.deepEqual(order, ['ann', 'ann', 'bob', 'cid', 'ann', 'ann']);
  // Places: a full house and a full account are both `busy`.
  const places = createAdmission({ house: 3, perAccount: 2, decoding: 1 });
  const leave = places.enter('ann');
  places.enter('ann');
  assert.throws(() => places.enter('ann'), { code: 'busy', status: 503 });
  places.enter('bob');
  assert.throws(() => places.enter('cid'), { code: 'busy' });
  leave();
  leave();
  places.enter('cid');
  // The last spare places take only an account with nothing in flight.
  const spare = createAdmission({ house: 4, perAccount: 3, spare: 2, decoding: 1 });
  const steps = [
    ['ann', 'in'],
    ['ann', 'in'],
    ['ann', 'busy'], // 2 of 4 taken: the other 2 are spare
    ['bob', 'in'],
    ['bob', 'busy'],
    ['cid', 'in'], // the house is full now
    ['dan', 'busy'],
  ];
  assert.deepEqual(
    steps.map(([who]) => {
      try {
        spare.enter(who);
        return [who, 'in'];
      } catch (e) {
        return [who, e.code];
      }
    }),
    steps,
  );
  // In a full house an account with nothing in flight takes the place of
  // the newest upload still being received of the account holding the
  // most; one already received is never taken back.
  const back = createAdmission({ house: 3, perAccount: 3, decoding: 1 });
  const ended = [];
  const upload = (who, name) => back.enter(who, () => ended.push(name));
  upload('ann', 'ann-1');
  upload('ann', 'ann-2');
  upload('bob', 'bob-1').received();
  upload('cid', 'cid-1');
  assert.deepEqual(ended, ['ann-2']);
  assert.throws(() => upload('cid', 'cid-2'), { code: 'busy' });
  upload('dan', 'dan-1');
  assert.deepEqual(ended, ['ann-2', 'ann-1']);
  assert.deepEqual(back.counts().inside, 3);
});

test('uploads: past the places busy; a repeated request_id is answered once', async () => {
  let release;
  const gate = new Promise((r) => (release = r));
  const heard = [];
  const recognizer = { recognize: async (pcm) => (heard.push(pcm.length), await gate, 'one two three') };
  const s = await started({ recognizer, uploadLimits: { house: 3, perAccount: 2, decoding: 1 } });
  const url = `http://127.0.0.1:${s.server.address().port}`;
  const send = (token, requestId) => {
    const form = new FormData();
    form.append('audio', new Blob([wav(0.1)], { type: 'audio/wav' }), 'clip.webm');
    form.append('tone', 'neutral');
    if (requestId !== undefined) form.append('request_id', requestId);
    return fetch(`${url}/v1/transcribe`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
  };
  try {
    const token = async (email) => (await (await s.call('POST', '/v1/auth/register', { email, password: 'password1' })).json()).access_token;
    const ann = await token('ann@example.com');
    const bob = await token('bob@example.com');
    // Two of ann's at once (one id twice), and bob's: the house is full.
    const first = [send(ann, 'dictation-1'), send(ann, 'dictation-1'), send(bob)];
    await waitFor(() => s.uploads().inside === 3);
    const busy = await expectError(await send(bob), 503, 'busy');
    assert.match(busy.message, /busy/);
    release();
    const answers = await Promise.all(first);
    const bodies = await Promise.all(answers.map((r) => r.json()));
    assert.deepEqual(answers.map((r) => r.status), [200, 200, 200]);
    assert.deepEqual(bodies[1], bodies[0]);
    // Once more later: the same answer, nothing heard, stored or counted again.
    const again = await send(ann, 'dictation-1');
    assert.deepEqual(await again.json(), bodies[0]);
    // The same id from another account is that account's own.
    assert.equal((await send(bob, 'dictation-1')).status, 200);
    assert.equal(heard.length, 3);
    const history = async (t) => (await (await s.call('GET', '/v1/history', undefined, t)).json()).items;
    assert.equal((await history(ann)).length, 1);
    assert.equal((await history(bob)).length, 2);
    assert.equal((await (await s.call('GET', '/v1/usage', undefined, ann)).json()).words_used, 3);
    assert.deepEqual(readdirSync(join(s.dataDir, 'incoming')), []);
  } finally {
    release();
    await s.close();
  }
});

// An upload written on a socket of its own: its form's head, then `piece`
// bytes every `every` ms up to `total`, then its end. `answer` resolves
// once the service has closed the connection: {status, error}.
function rawUpload(url, token, { piece = 1, every = 2000, total = MAX_AUDIO_BYTES } = {}) {
  const { port } = new URL(url);
  const boundary = 'rawUploadBoundary';
  const head = Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="audio"; filename="clip.wav"\r\nContent-Type: audio/wav\r\n\r\n`);
  const tail = Buffer.from(`\r\n--${boundary}--\r\n`);
  const socket = net.connect(Number(port), '127.0.0.1');
  socket.on('error', () => undefined);
  let text = '';
  socket.on('data', (c) => (text += c));
  const answer = new Promise((resolve) =>
    socket.on('close', () => {
      let body;
      try {
        body = JSON.parse(text.slice(text.indexOf('{'), text.lastIndexOf('}') + 1));
      } catch {
        // none, or not the service's own
      }
      resolve({ status: Number(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1]), error: body?.error });
    }),
  );
  socket.write(
    `POST /v1/transcribe HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nAuthorization: Bearer ${token}\r\nConnection: close\r\n` +
      `Content-Type: multipart/form-data; boundary=${boundary}\r\nContent-Length: ${head.length + total + tail.length}\r\n\r\n`,
  );
  socket.write(head);
  let sent = 0;
  const drip = setInterval(() => {
    const n = Math.min(piece, total - sent);
    sent += n;
    socket.write(Buffer.alloc(n, 7));
    if (sent === total) {
      clearInterval(drip);
      socket.write(tail);
    }
  }, every);
  socket.on('close', () => clearInterval(drip));
  return { answer, end: () => socket.destroy() };
}

test('accounts holding slow uploads in every place keep no other account out; a refused upload is answered at once and closed', async () => {
  // The floor on an upload's pace is put off here: the places alone must
  // do it.
  const s = await started({ uploadLimits: { ...UPLOAD_LIMITS, graceMs: 600_000 } });
  const url = `http://127.0.0.1:${s.server.address().port}`;
  const slow = [];
  try {
    const token = async (email) => (await (await s.call('POST', '/v1/auth/register', { email, password: 'password1' })).json()).access_token;
    const owner = await token('owner@example.com');
    for (let i = 0; i < 12; i++) {
      const t = await token(`holder${i}@example.com`);
      for (let j = 0; j < UPLOAD_LIMITS.perAccount; j++) slow.push(rawUpload(url, t));
    }
    await waitFor(() => s.uploads().inside === UPLOAD_LIMITS.house);
    for (let i = 0; i < 3; i++) {
      const res = await s.send(owner, wav(0.1));
      assert.equal(res.status, 200, await res.text());
    }
    // Every slow upload that has no place (48 tried for 32, and the owner
    // took one back) was answered and its connection closed.
    const answered = [];
    for (const u of slow) u.answer.then((a) => answered.push(a));
    await waitFor(() => answered.length === slow.length - s.uploads().inside);
    assert.ok(answered.length > slow.length - UPLOAD_LIMITS.house);
    assert.deepEqual([...new Set(answered.map((a) => `${a.status} ${a.error}`))], ['503 busy']);
  } finally {
    for (const u of slow) u.end();
    await s.close();
  }
});

test('an upload slower than the floor is ended and frees its place; one at a fair pace is not', async () => {
  const s = await started({});
  const url = `http://127.0.0.1:${s.server.address().port}`;
  const uploads = [];
  try {
    const { access_token: token } = await (await s.call('POST', '/v1/auth/register', { email: 'pace@example.com', password: 'password1' })).json();
    // A byte every two seconds, and 64 KiB every tenth of a second up to
    // 2 MiB.
    const fair = rawUpload(url, token, { piece: 64 * 1024, every: 100, total: 2 * 1024 * 1024 });
    uploads.push(fair, rawUpload(url, token));
    const [steady, dripping] = await Promise.all(uploads.map((u) => u.answer));
    assert.deepEqual(dripping, { status: 408, error: 'upload_too_slow' });
    assert.equal(steady.status, 200);
    assert.equal(s.uploads().inside, 0);
    assert.deepEqual(readdirSync(join(s.dataDir, 'incoming')), []);
  } finally {
    for (const u of uploads) u.end();
    await s.close();
  }
});

test('an upload waits for a turn only while its file is decoded, not while another is recognised', { timeout: 120_000 }, async () => {
  let release;
  const gate = new Promise((r) => (release = r));
  const heard = [];
  // The first clip's recognition is held until the second has been answered.
  const recognizer = { recognize: async () => (heard.push(heard.length) === 1 && (await gate), 'one two') };
  const s = await started({ recognizer, uploadLimits: { house: 4, perAccount: 4, decoding: 1 } });
  try {
    const token = async (email) => (await (await s.call('POST', '/v1/auth/register', { email, password: 'password1' })).json()).access_token;
    const long = s.send(await token('long@example.com'), wav(0.1));
    await waitFor(() => heard.length === 1);
    const short = await s.send(await token('short@example.com'), wav(0.1));
    assert.equal(short.status, 200);
    release();
    assert.equal((await long).status, 200);
  } finally {
    release();
    await s.close();
  }
});

async function waitFor(condition) {
  for (let i = 0; !condition(); i++) {
    if (i > 100_000) throw new Error('condition never held');
    await new Promise((r) => setTimeout(r, 5));
  }
}

test('a recording that cannot be removed is not counted as deleted', async () => {
  const s = await started({});
  try {
    const { access_token: token } = await (await s.call('POST', '/v1/auth/register', { email: 'd@example.com', password: 'password1' })).json();
    for (let i = 0; i < 3; i++) await s.send(token, wav(0.1));
    const dir = join(s.dataDir, 'recordings');
    // A file that will not go: a folder with something in it under its name.
    const [stuck] = readdirSync(dir);
    rmSync(join(dir, stuck));
    mkdirSync(join(dir, stuck));
    writeFileSync(join(dir, stuck, 'x'), '');
    const withAudio = async () => (await (await s.call('GET', '/v1/history', undefined, token)).json()).items.filter((i) => i.has_audio).length;
    for (const path of ['/v1/me/recordings', '/v1/me/history', '/v1/me']) {
      await expectError(await s.call('DELETE', path, undefined, token), 500, 'delete_failed');
      assert.equal(await withAudio(), 1, path);
      assert.deepEqual(readdirSync(dir), [stuck]);
    }
    rmSync(join(dir, stuck), { recursive: true });
    assert.deepEqual(await (await s.call('DELETE', '/v1/me/recordings', undefined, token)).json(), { deleted: 1, more: false });
  } finally {
    await s.close();
  }
});

// A small disk of its own (tmpfs, root only), unmounted after `fn`.
async function onSmallDisk(fn) {
  const disk = mkdtempSync(join(tmpdir(), 'standin-disk-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=3m,mode=0700', 'standin-full', disk]);
    try {
      await fn(disk);
    } finally {
      execFileSync('umount', [disk]);
    }
  } finally {
    rmSync(disk, { recursive: true, force: true });
  }
}

// Writes into `path` until the disk has not a byte left.
function fillUp(path) {
  fillDisk(path);
  assert.equal(statfsSync(path).bavail, 0);
}

const mountable = process.getuid() === 0 && spawnSync('unshare', ['-m', 'mount', '-t', 'tmpfs', 'x', tmpdir()]).status === 0;

test('on a full disk every deletion goes through, frees the room of its recordings and says how many went', { skip: !mountable && 'mounting a small disk needs root' }, async () => {
  await onSmallDisk(async (disk) => {
    const dataDir = join(disk, 'data');
    const ballast = join(disk, 'ballast');
    const s = await started({ dataDir });
    try {
      const signUp = async (email) => (await (await s.call('POST', '/v1/auth/register', { email, password: 'password1' })).json()).access_token;
      const clip = wav(0.5);
      const recordings = () => readdirSync(join(dataDir, 'recordings')).length;
      const dictate = async (token, n) => {
        for (let i = 0; i < n; i++) assert.equal((await s.send(token, clip)).status, 200);
      };
      const items = async (token) => (await (await s.call('GET', '/v1/history?limit=500', undefined, token)).json()).items;
      // Each deletion on a disk filled to its last byte: path, recordings
      // made before, the answers of each call until nothing is left, what
      // stays of the account's items (with a recording).
      const cases = [
        ['/v1/me/recordings', 56, [{ deleted: 50, more: true }, { deleted: 6, more: false }], [56, 0]],
        ['/v1/me/history', 56, [{ deleted: 50, more: true }, { deleted: 6, more: false }], [0, 0]],
        ['/v1/me', 30, [{ deleted: 30, more: false }], null],
      ];
      for (const [path, made, answers, left] of cases) {
        const token = await signUp(`full${made}${path.length}@example.com`);
        await dictate(token, made);
        fillUp(ballast);
        await expectError(await s.send(token, clip), 507, 'disk_full');
        const got = [];
        for (let i = 0; i < answers.length; i++) {
          const res = await s.call('DELETE', path, undefined, token);
          got.push(res.ok ? await res.json() : `${res.status} ${(await res.json()).error}`);
          if (i === 0) assert.ok(statfsSync(disk).bavail > 0, `${path}: no room was freed`);
        }
        assert.deepEqual(got, answers, path);
        assert.equal(recordings(), 0, path);
        if (left) {
          const kept = await items(token);
          assert.deepEqual([kept.length, kept.filter((i) => i.has_audio).length], left, path);
        } else {
          assert.equal((await s.call('GET', '/v1/usage', undefined, token)).status, 401);
        }
        rmSync(ballast);
      }
    } finally {
      await s.close();
    }
  });
});

test('answers name no server path; terms count characters; an unreadable dictionary reads as empty', async () => {
  const recognizer = { recognize: async () => { throw new Error('recogniser ended: /srv/build/bin/solvari_recognizer'); } };
  const s = await started({ recognizer });
  try {
    const creds = { email: 'm@example.com', password: 'password1' };
    const { access_token: token } = await (await s.call('POST', '/v1/auth/register', creds)).json();
    const broken = wav(0.2);
    broken.fill(0xff, 44);
    broken.write('RIFF\0\0\0\0WAVEjunk', 0, 'latin1');
    for (const [bytes, status, code] of [[broken, 400, 'invalid_audio'], [wav(0.2), 502, 'stt_failed']]) {
      const body = await expectError(await s.send(token, bytes), status, code);
      assert.doesNotMatch(body.message, /\//, body.message);
    }
    const emoji = '😀'.repeat(100);
    assert.deepEqual((await (await s.call('PUT', '/v1/dictionary', { terms: [emoji] }, token)).json()).terms, [emoji]);
    await expectError(await s.call('PUT', '/v1/dictionary', { terms: [emoji + '😀'] }, token), 400, 'term_too_long');

    const db = new Database(join(s.dataDir, 'service.db'));
    db.prepare(`UPDATE users SET dictionary = 'not json' WHERE email = ?`).run(creds.email);
    db.close();
    const again = await s.call('POST', '/v1/auth/login', creds);
    assert.equal(again.status, 200);
    assert.deepEqual(await (await s.call('GET', '/v1/dictionary', undefined, token)).json(), { terms: [] });
  } finally {
    await s.close();
  }
});

// The schema this service wrote before its sessions expired.
const SCHEMA_1 = `
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE users (email TEXT PRIMARY KEY, salt BLOB NOT NULL, hash BLOB NOT NULL, save_audio INTEGER NOT NULL DEFAULT 1,
  dictionary TEXT NOT NULL DEFAULT '[]', words_used INTEGER NOT NULL DEFAULT 0, word_limit INTEGER NOT NULL, resets_at INTEGER NOT NULL);
CREATE TABLE tokens (hash TEXT PRIMARY KEY, email TEXT NOT NULL REFERENCES users(email) ON DELETE CASCADE);
CREATE INDEX tokens_email ON tokens(email);
CREATE TABLE history (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL REFERENCES users(email) ON DELETE CASCADE,
  created_at INTEGER NOT NULL, status TEXT NOT NULL, text TEXT NOT NULL, word_count INTEGER NOT NULL, language TEXT NOT NULL,
  translated INTEGER NOT NULL, audio_seconds REAL, audio_type TEXT, audio_file TEXT);
CREATE INDEX history_email ON history(email, id);
INSERT INTO meta VALUES ('schema', '1');
`;

function oldData(dir, { tables = SCHEMA_1 } = {}) {
  mkdirSync(join(dir, 'recordings'), { recursive: true });
  const db = new Database(join(dir, 'service.db'));
  db.pragma('journal_mode = WAL');
  db.exec(tables);
  return db;
}

test('an older database is upgraded in place: its accounts, sessions and recordings go on working', async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'standin-test-'));
  try {
    const db = oldData(dataDir);
    const salt = randomBytes(16);
    // Written decomposed ("e" and a combining accent) by the older service.
    const email = 'jose\u0301@example.com';
    db.prepare(`INSERT INTO users (email, salt, hash, word_limit, resets_at) VALUES (?, ?, ?, 2000, ?)`)
      .run(email, salt, scryptSync('password1', salt, 64), Date.UTC(2100, 0, 4));
    const token = 'ab'.repeat(24);
    db.prepare(`INSERT INTO tokens VALUES (?, ?)`).run(createHash('sha256').update(token).digest('hex'), email);
    db.prepare(`INSERT INTO history (email, created_at, status, text, word_count, language, translated, audio_type, audio_file)
                VALUES (?, ?, 'ok', 'hello there', 2, 'en', 0, 'audio/wav', 'old.audio')`).run(email, Date.now());
    db.close();
    writeFileSync(join(dataDir, 'recordings', 'old.audio'), wav(0.1));

    const s = await started({ dataDir });
    try {
      assert.equal((await s.call('GET', '/v1/usage', undefined, token)).status, 200);
      const login = await s.call('POST', '/v1/auth/login', { email: 'jos\u00e9@example.com', password: 'password1' });
      assert.equal(login.status, 200);
      const { items } = await (await s.call('GET', '/v1/history', undefined, token)).json();
      assert.equal(items[0].text, 'hello there');
      const audio = await s.call('GET', `/v1/history/${items[0].id}/audio`, undefined, token);
      assert.deepEqual(Buffer.from(await audio.arrayBuffer()), wav(0.1));
    } finally {
      await s.close();
    }
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
});

test('a start keeps every recording: unnamed ones are moved aside, interrupted deletions finished', async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'standin-test-'));
  try {
    let s = await started({ dataDir });
    const { access_token: token } = await (await s.call('POST', '/v1/auth/register', { email: 'k@example.com', password: 'password1' })).json();
    for (let i = 0; i < 3; i++) await s.send(token, wav(0.1));
    await s.close();
    const recordings = join(dataDir, 'recordings');
    const [kept, deleting, emptied] = readdirSync(recordings).sort();
    // A crash left: a file no row names, a half-received upload, a removal
    // that had taken the file but not yet the row, one on a full disk that
    // had emptied its file but not yet committed the row, and one that had
    // committed it but not yet removed the emptied file.
    writeFileSync(join(recordings, 'stray.audio'), 'a recording of before');
    writeFileSync(join(dataDir, 'incoming', 'half.part'), 'half');
    rmSync(join(recordings, deleting));
    writeFileSync(join(recordings, emptied), '');
    writeFileSync(join(recordings, 'emptied-unnamed.audio'), '');
    const db = new Database(join(dataDir, 'service.db'));
    db.prepare(`INSERT INTO doomed VALUES (?)`).run(deleting);
    db.close();

    s = await started({ dataDir });
    try {
      assert.match(s.notices.join('\n'), /1 recording that no history item names moved to .*unclaimed/);
      assert.deepEqual(readdirSync(join(dataDir, 'unclaimed')), ['stray.audio']);
      assert.deepEqual(readdirSync(recordings), [kept]);
      assert.deepEqual(readdirSync(join(dataDir, 'incoming')), []);
      const { items } = await (await s.call('GET', '/v1/history', undefined, token)).json();
      assert.deepEqual(items.map((i) => i.has_audio).sort(), [false, false, true]);
    } finally {
      await s.close();
    }
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
});

const serverPath = fileURLToPath(new URL('./server.mjs', import.meta.url));
const cli = (args, options = {}) =>
  spawnSync(process.execPath, [serverPath, '--port', '0', ...args], {
    encoding: 'utf8',
    timeout: 30000,
    env: { ...process.env, SOLVARI_RECOGNIZER: '/nonexistent' },
    ...options,
  });

test('data that cannot be used stops the start with one line and is left as it was', async () => {
  const cases = [
    ['not a database', (dir) => writeFileSync(join(dir, 'service.db'), Buffer.from('SQLite format 3\0'.padEnd(4096, 'x'))), /integrity check failed|not this service's database/],
    ['a table missing', (dir) => oldData(dir, { tables: SCHEMA_1.replace(/CREATE TABLE history[^;]*;\nCREATE INDEX history_email[^;]*;/, '') }).close(), /its table history is missing/],
    ['a newer version', (dir) => oldData(dir, { tables: SCHEMA_1.replace("'1'", "'9'") }).close(), /unknown data version 9/],
  ];
  for (const [name, make, why] of cases) {
    const dataDir = mkdtempSync(join(tmpdir(), 'standin-test-'));
    try {
      make(dataDir);
      const before = readFileSync(join(dataDir, 'service.db'));
      assert.throws(() => createStandin({ dataDir }), StoreError, name);
      const run = cli(['--data', dataDir]);
      assert.equal(run.status, 1, name);
      assert.match(run.stderr, /^solvari stand-in: cannot use the data in .*service\.db: .*Nothing was changed/, name);
      assert.match(run.stderr, why, name);
      assert.equal(run.stderr.trim().split('\n').length, 1, `${name}: ${run.stderr}`);
      assert.deepEqual(readFileSync(join(dataDir, 'service.db')), before, name);
    } finally {
      rmSync(dataDir, { recursive: true, force: true });
    }
  }
});

test('the service starts through a symbolic link to it', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'standin-test-'));
  const link = join(dir, 'server.mjs');
  symlinkSync(serverPath, link);
  const child = spawn(process.execPath, [link, '--port', '0', '--data', join(dir, 'data')], {
    env: { ...process.env, SOLVARI_RECOGNIZER: '/nonexistent' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  try {
    const line = await new Promise((resolve, reject) => {
      let out = '';
      child.stdout.on('data', (c) => (out += c) && out.includes('\n') && resolve(out));
      child.on('exit', (code) => reject(new Error(`ended with ${code}`)));
    });
    assert.match(line, /^solvari stand-in listening on http:\/\/127\.0\.0\.1:\d+/);
    assert.ok(existsSync(join(dir, 'data', 'service.db')));
  } finally {
    child.kill();
    rmSync(dir, { recursive: true, force: true });
  }
});
