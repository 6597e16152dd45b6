// The local service as a user runs it (tools/standin/server.mjs with its
// recogniser): real speech in, its words back; accounts, history and
// recordings across a restart; a kill in the middle of writes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { SENTENCE, speak, toWebm, wordErrors } from '../lib/speech.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const dir = mkdtempSync(join(tmpdir(), 'solvari-local-service-'));
const data = join(dir, 'data');
const account = { email: 'new.user@example.com', password: 'a long enough password' };
let clip;

// One start of the service on a free port; resolves once it listens.
function startService() {
  const child = spawn(process.execPath, [join(root, 'tools/standin/server.mjs'), '--port', '0', '--data', data], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr += c));
  return new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error(`the service did not start:\n${out}${stderr}`)), 30000);
    child.stdout.on('data', (c) => {
      out += c;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok({ child, base: m[1], stderr: () => stderr });
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`the service ended with ${code}:\n${stderr}`));
    });
  });
}

function stopService(service, signal = 'SIGTERM') {
  return new Promise((ok) => {
    if (service.child.exitCode !== null || service.child.signalCode !== null) return ok();
    service.child.once('exit', ok);
    service.child.kill(signal);
  });
}

const call = (service, method, path, { body, token } = {}) =>
  fetch(service.base + path, {
    method,
    headers: {
      ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });

async function ok(res) {
  assert.ok(res.ok, `${res.status} ${await res.clone().text()}`);
  return res.headers.get('content-type')?.startsWith('application/json') ? res.json() : Buffer.from(await res.arrayBuffer());
}

// As the pages send it.
function upload(service, token, bytes) {
  const form = new FormData();
  form.append('audio', new Blob([bytes], { type: 'audio/webm;codecs=opus' }), 'clip.webm');
  form.append('tone', 'neutral');
  form.append('language', 'auto');
  form.append('translate', 'false');
  return fetch(`${service.base}/v1/transcribe`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
}

before(() => {
  clip = readFileSync(toWebm(dir, speak(dir)));
});
after(() => rmSync(dir, { recursive: true, force: true }));

// The README's test command has run setup already: a second run installs
// nothing and so needs no network.
it('setup run again has nothing to install', () => {
  const setup = spawnSync('bash', [join(root, 'scripts/setup.sh')], { encoding: 'utf8', timeout: 120000 });
  assert.equal(setup.status, 0, setup.stderr);
  assert.equal(setup.stdout, 'setup: nothing to install\n');
});

describe('the local service', { concurrency: 1 }, () => {
  it('hears a spoken sentence sent as the pages send it', async () => {
    const service = await startService();
    try {
      const { access_token: token } = await ok(await call(service, 'POST', '/v1/auth/register', { body: account }));
      const answer = await ok(await upload(service, token, clip));
      assert.ok(wordErrors(answer.text, SENTENCE) <= 1, `heard ${JSON.stringify(answer.text)}`);
      assert.match(answer.text, /^P.*\.$/);
      assert.equal(answer.word_count, answer.text.split(' ').length);
      assert.equal(answer.language, 'en');
      const { items } = await ok(await call(service, 'GET', '/v1/history', { token }));
      // festival's clip lasts about 3.3 s
      assert.ok(items[0].audio_seconds > 2.5 && items[0].audio_seconds < 4.5, `audio_seconds ${items[0].audio_seconds}`);
    } finally {
      await stopService(service);
    }
  });

  it('after a restart signs the same account in, with its history and audio', async () => {
    const service = await startService();
    try {
      const { access_token: token } = await ok(await call(service, 'POST', '/v1/auth/login', { body: account }));
      const { items } = await ok(await call(service, 'GET', '/v1/history', { token }));
      assert.equal(items.length, 1);
      assert.ok(wordErrors(items[0].text, SENTENCE) <= 1);
      assert.equal(items[0].has_audio, true);
      const audio = await call(service, 'GET', `/v1/history/${items[0].id}/audio`, { token });
      assert.equal(audio.headers.get('content-type'), 'audio/webm;codecs=opus');
      assert.deepEqual(Buffer.from(await audio.arrayBuffer()), clip);
    } finally {
      await stopService(service);
    }
  });

  it('still loads after a kill in the middle of a burst of writes', async () => {
    let service = await startService();
    const { access_token: token } = await ok(await call(service, 'POST', '/v1/auth/login', { body: account }));
    await ok(await call(service, 'POST', '/__control/transcript', { body: { text: 'burst words' } }));
    let written = 0;
    let stop = false;
    const writer = async (n) => {
      for (let i = 0; !stop; i++) {
        const terms = Array.from({ length: 50 }, (_, k) => `w${n}-${i}-${k}`);
        const all = [
          upload(service, token, clip),
          call(service, 'PUT', '/v1/dictionary', { token, body: { terms } }),
          call(service, 'PATCH', '/v1/me/settings', { token, body: { save_audio: i % 3 !== 0 } }),
          call(service, 'POST', '/v1/auth/register', { body: { email: `burst${n}-${i}@example.com`, password: 'burst password' } }),
        ];
        const done = await Promise.allSettled(all);
        written += done.filter((r) => r.status === 'fulfilled' && r.value.ok).length;
      }
    };
    const writers = [1, 2, 3, 4].map(writer);
    // Kill once writes are landing, not before.
    while (written < 40) await new Promise((r) => setTimeout(r, 20));
    await stopService(service, 'SIGKILL');
    stop = true;
    await Promise.allSettled(writers);

    service = await startService();
    try {
      const { access_token: again } = await ok(await call(service, 'POST', '/v1/auth/login', { body: account }));
      const { items } = await ok(await call(service, 'GET', '/v1/history?limit=500', { token: again }));
      assert.ok(items.length > 1);
      // Every item that says it has audio plays its whole recording.
      for (const item of items.filter((x) => x.has_audio)) {
        assert.deepEqual(await ok(await call(service, 'GET', `/v1/history/${item.id}/audio`, { token: again })), clip);
      }
      // The dictionary is one complete list as some writer saved it.
      const { terms } = await ok(await call(service, 'GET', '/v1/dictionary', { token: again }));
      assert.equal(terms.length, 50);
      assert.ok(terms.every((t) => t.startsWith(terms[0].replace(/-\d+$/, '-'))), JSON.stringify(terms.slice(0, 3)));
      const usage = await ok(await call(service, 'GET', '/v1/usage', { token: again }));
      const counted = items.reduce((sum, x) => sum + x.word_count, 0);
      assert.equal(usage.words_used, counted);
    } finally {
      await stopService(service);
    }
  });
});
