// Run with: node --test tools/standin/
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import Database from 'better-sqlite3';
import { createStandin, DEFAULT_TRANSCRIPT, MAX_AUDIO_BYTES } from './server.mjs';
import { cleanText } from './recognizer.mjs';
import { StoreError } from './store.mjs';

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

const json = (method, path, body, token, headers = {}) =>
  fetch(base + path, {
    method,
    headers: {
      ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
  });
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

  // A body announced far larger than it is gets its answer without waiting for the rest.
  const { port } = standin.server.address();
  const answer = await new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1', () => {
      sock.write(`POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\nContent-Length: 999999999\r\n\r\n{`);
    });
    let data = '';
    sock.on('data', (d) => (data += d));
    sock.on('close', () => resolve(data));
    sock.on('error', reject);
    setTimeout(() => reject(new Error('no answer')), 3000);
  });
  assert.match(answer, /^HTTP\/1.1 413/);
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
    ['http://localhost:5173', true],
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
  const call = (method, path, body, token) =>
    fetch(url + path, {
      method,
      headers: { ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}), ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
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

test('an unreadable data file stops the start with a message and is left as it was', async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'standin-test-'));
  try {
    const garbage = Buffer.from('SQLite format 3\0'.padEnd(4096, 'x'));
    writeFileSync(join(dataDir, 'service.db'), garbage);
    assert.throws(() => createStandin({ dataDir }), StoreError);
    const cli = spawnSync(process.execPath, [fileURLToPath(new URL('./server.mjs', import.meta.url)), '--port', '0', '--data', dataDir], {
      encoding: 'utf8',
      timeout: 30000,
      env: { ...process.env, SOLVARI_RECOGNIZER: '/nonexistent' },
    });
    assert.equal(cli.status, 1);
    assert.match(cli.stderr, /cannot use the data in .*service\.db/);
    assert.deepEqual(readFileSync(join(dataDir, 'service.db')), garbage);
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
});
