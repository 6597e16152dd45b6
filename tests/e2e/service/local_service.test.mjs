// The local service as a user runs it (tools/standin/server.mjs with its
// recogniser, started as scripts/run.sh starts it): real speech in, its
// words back; accounts, history and recordings across a restart; kills in
// the middle of writes that lose nothing the service had answered.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SENTENCE, speak, toWebm, wordErrors } from '../lib/speech.mjs';
import { call, login, ok, recordingsOf, register, root, startService, stopAll, stopService, upload } from './service.mjs';

const home = mkdtempSync(join(tmpdir(), 'solvari-local-service-'));
const account = { email: 'new.user@example.com', password: 'a long enough password' };
let clip;

before(() => {
  clip = readFileSync(toWebm(home, speak(home)));
});
after(() => {
  stopAll();
  rmSync(home, { recursive: true, force: true });
});

// The README's test command has run setup already: a second run installs
// nothing and so needs no network.
it('setup run again has nothing to install', () => {
  const setup = spawnSync('bash', [join(root, 'scripts/setup.sh')], { encoding: 'utf8', timeout: 120000 });
  assert.equal(setup.status, 0, setup.stderr);
  assert.equal(setup.stdout, 'setup: nothing to install\n');
});

// The address has its account: it signs in (sign-ups are too few per
// client to ask by registering again).
async function assertRegistered(service, email, when) {
  const again = await call(service, 'POST', '/v1/auth/login', { body: { email, password: 'burst password' } });
  assert.equal(again.status, 200, `${when}: ${email} was registered`);
}

describe('the local service', { concurrency: 1 }, () => {
  it('hears a spoken sentence sent as the pages send it', async () => {
    const service = await startService(home);
    try {
      const token = await register(service, account.email, account.password);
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
    const service = await startService(home);
    try {
      const token = await login(service, account.email, account.password);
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

  it('30 kills in the middle of bursts of writes lose no write it had answered', async () => {
    const token = await (async () => {
      const service = await startService(home);
      try {
        return await login(service, account.email, account.password);
      } finally {
        await stopService(service);
      }
    })();
    // Registrations answered in the last round, and in all rounds before.
    const registered = [];
    const kept = [];
    let uploads = 1; // the sentence of the first test
    // The round of the last dictionary the service said it saved: lists sent
    // at once may be saved in any order, but none of an earlier round may
    // follow it.
    let savedRound = -1;
    for (let round = 0; round < 30; round++) {
      const service = await startService(home);
      // What the previous rounds were told is there.
      const { items } = await ok(await call(service, 'GET', '/v1/history?limit=500', { token }));
      assert.ok(items.length >= uploads, `round ${round}: ${items.length} items for ${uploads} answered uploads`);
      const { terms } = await ok(await call(service, 'GET', '/v1/dictionary', { token }));
      if (savedRound >= 0) {
        // One whole list as one writer sent it, of that round or later.
        const [list, of] = /^(r(\d+)-\d+-\d+)-0$/.exec(terms[0] ?? '')?.slice(1) ?? [];
        assert.deepEqual(terms, Array.from({ length: 20 }, (_, k) => `${list}-${k}`), `round ${round}: a whole list`);
        assert.ok(Number(of) >= savedRound, `round ${round}: the list of round ${of}, saved in round ${savedRound}`);
      }
      for (const email of registered.splice(0)) {
        await assertRegistered(service, email, `round ${round}`);
        kept.push(email);
      }
      uploads = items.length;

      // Writers until the kill, one of each kind: uploads, dictionaries,
      // settings and registrations.
      let answered = 0;
      let uploaded = 0;
      let stop = false;
      const writer = (n, send, landed) => async () => {
        for (let i = 0; !stop; i++) {
          const res = await send(i).catch(() => undefined);
          if (!res?.ok) continue;
          landed(i);
          answered++;
        }
      };
      const kinds = (n) => [
        writer(n, () => upload(service, token, clip), () => (uploads++, uploaded++)),
        writer(n, (i) => call(service, 'PUT', '/v1/dictionary', { token, body: { terms: Array.from({ length: 20 }, (_, k) => `r${round}-${n}-${i}-${k}`) } }), () => (savedRound = round)),
        writer(n, (i) => call(service, 'PATCH', '/v1/me/settings', { token, body: { save_audio: i % 3 !== 0 } }), () => undefined),
        writer(n, (i) => call(service, 'POST', '/v1/auth/register', { body: { email: `burst-${round}-${n}-${i}@example.com`, password: 'burst password' } }),
          (i) => registered.push(`burst-${round}-${n}-${i}@example.com`)),
      ];
      const writers = kinds(1).map((w) => w());
      // Killed once writes are landing, not before; every fifth round once
      // an upload has landed too (the first waits for the model to load).
      while (answered < 8 || (round % 5 === 0 && uploaded === 0)) await new Promise((r) => setTimeout(r, 10));
      await stopService(service, 'SIGKILL');
      stop = true;
      await Promise.allSettled(writers);
    }

    const service = await startService(home);
    try {
      for (const email of [...kept, ...registered]) await assertRegistered(service, email, 'at the end');
      const again = await login(service, account.email, account.password);
      // Every item that says it has audio plays its whole recording.
      for (const { bytes } of await recordingsOf(service, again)) assert.deepEqual(bytes, clip);
      const { items } = await ok(await call(service, 'GET', '/v1/history?limit=500', { token: again }));
      assert.ok(items.length >= uploads);
      const usage = await ok(await call(service, 'GET', '/v1/usage', { token: again }));
      assert.equal(usage.words_used, items.reduce((sum, x) => sum + x.word_count, 0));
    } finally {
      await stopService(service);
    }
  });
});
