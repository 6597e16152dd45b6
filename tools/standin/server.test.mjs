// Run with: node --test tools/standin/
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { join } from 'node:path';
import Database from 'better-sqlite3';
import { createStandin, DEFAULT_TRANSCRIPT, MAX_AUDIO_BYTES } from './server.mjs';

let base;
let standin;

before(async () => {
  standin = createStandin({ allowOrigins: ['http://127.0.0.1:9999'] });
  await new Promise((r) => standin.server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${standin.server.address().port}`;
});
after(() => {
  standin.server.closeAllConnections();
  standin.server.close();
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
      sock.write('POST /v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 999999999\r\n\r\n{');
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
    translated: true,
    usage: { words_used: 5, word_limit: 2000, resets_at: body.usage.resets_at },
  });
  const { uploads } = await control('received');
  assert.deepEqual(uploads, [
    {
      audio_type: 'audio/mp4',
      audio_size: 321,
      audio_name: 'clip.mp4',
      tone: 'formal',
      language: 'de',
      translate: 'true',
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
  await expectError(await upload(token, { language: 'en', translate: 'true' }), 400, 'translation_unavailable');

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
  await expectError(await fetch(`${base}/__control/reset`, { method: 'POST', body: '{}' }), 415, 'unsupported_media');
});
