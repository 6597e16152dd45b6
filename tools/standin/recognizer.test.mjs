// Run with: node --test tools/standin/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { getPriority, tmpdir } from 'node:os';
import { join } from 'node:path';
import { backgroundNice, createRecognizer, decodeAudio, decoderCount, splitAtPauses, warmConverter } from './recognizer.mjs';

// A helper speaking the recogniser's protocol: it answers with the request's
// size, "error" for a 2-byte request, and dies in the middle of a 4-byte one.
const FAKE = `#!/usr/bin/env node
let buf = Buffer.alloc(0);
process.stdout.write('ready \\n');
process.stdin.on('data', (c) => {
  buf = Buffer.concat([buf, c]);
  while (buf.length >= 4 && buf.length >= 4 + buf.readUInt32LE(0)) {
    const n = buf.readUInt32LE(0);
    buf = buf.subarray(4 + n);
    if (n === 4) process.exit(3);
    process.stdout.write(n === 2 ? 'error bad clip\\n' : 'ok heard ' + n + ' bytes\\n');
  }
});
`;

test('the helper is started once, answers in order, and is started again after it died', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'recognizer-test-'));
  const helper = join(dir, 'fake-helper');
  writeFileSync(helper, FAKE);
  chmodSync(helper, 0o755);
  const r = createRecognizer({ helper, decoders: 1 });
  try {
    await r.warm();
    const pcm = (n) => Buffer.alloc(n);
    const answers = await Promise.allSettled([r.recognize(pcm(10)), r.recognize(pcm(2)), r.recognize(pcm(6)), r.recognize(pcm(4))]);
    assert.deepEqual(answers.slice(0, 3), [
      { status: 'fulfilled', value: 'heard 10 bytes' },
      { status: 'rejected', reason: new Error('bad clip') },
      { status: 'fulfilled', value: 'heard 6 bytes' },
    ]);
    assert.equal(answers[3].status, 'rejected');
    assert.match(answers[3].reason.message, /recogniser ended \(status 3\)/);
    assert.equal(await r.recognize(pcm(8)), 'heard 8 bytes');
  } finally {
    r.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a WebM clip goes to the converter started ahead, and the next one is started for the clip after it', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'converter-test-'));
  const log = join(dir, 'log');
  writeFileSync(log, '');
  // An ffmpeg that logs its start and answers with its process id as the
  // "samples" once its input has ended.
  writeFileSync(join(dir, 'ffmpeg'), `#!/bin/sh\necho "$$ $*" >> '${log}'\ncat > /dev/null\nprintf '%08d' $$\n`);
  chmodSync(join(dir, 'ffmpeg'), 0o755);
  const path = process.env.PATH;
  process.env.PATH = `${dir}:${path}`;
  t.after(() => {
    process.env.PATH = path;
    rmSync(dir, { recursive: true, force: true });
  });
  const started = () => readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => l.split(' '));
  warmConverter();
  await until(() => started().length === 1, started);
  const webm = Buffer.from([0x1a, 0x45, 0xdf, 0xa3, 0, 0, 0, 0]);
  const [[waiting, ...args]] = started();
  assert.ok(args.includes('pipe:0') && args.includes('matroska'), args.join(' '));
  assert.equal(String(await decodeAudio(webm)), waiting.padStart(8, '0'), 'decoded by the one already waiting');
  await until(() => started().length === 2, started);
  assert.equal(String(await decodeAudio(webm)), started()[1][0].padStart(8, '0'));
  // The one started for the clip after: once it has logged, nothing writes
  // into the folder any more while it is removed.
  await until(() => started().length === 3, started);
});

test('a missing helper is a clear refusal', async () => {
  const r = createRecognizer({ helper: '/nonexistent/solvari_recognizer' });
  await assert.rejects(r.recognize(Buffer.alloc(2)), /recogniser not built: \/nonexistent/);
});

// A helper speaking the recogniser's protocol that "hears" the bursts of
// tone in its piece: each burst is a word, named by its amplitude in
// thousands ("w3" for ±3000). It logs its start and end, each piece it is
// given (with its priority and size) and each answer, and answers after
// MS_PER_SECOND of its piece's audio, so pieces of long clips take longer.
// With GATE "gate" it holds its answer to a piece over 2 s until the file
// LOG.open exists; with "gate-all" also the shorter ones, until LOG.short.
const FAKE_POOL = `#!/usr/bin/env node
const { appendFileSync, existsSync } = require('node:fs');
const { getPriority } = require('node:os');
const [log, msPerSecond, failStart, gate] = process.argv.slice(2);
const held = (file) => new Promise((r) => {
  const poll = () => (existsSync(file) ? r() : setTimeout(poll, 20));
  poll();
});
if (failStart === 'fail') {
  process.stderr.write('no model here');
  process.exit(1);
}
appendFileSync(log, 'start ' + process.pid + '\\n');
process.stdout.write('ready \\n');
let buf = Buffer.alloc(0);
let answers = Promise.resolve();
const hear = (pcm) => {
  const words = [];
  let peak = 0;
  for (let f = 0; f + 320 <= pcm.length; f += 320) {
    let max = 0;
    for (let i = f; i < f + 320; i += 2) max = Math.max(max, Math.abs(pcm.readInt16LE(i)));
    if (max > 500) peak = Math.max(peak, max);
    else if (peak) (words.push('w' + Math.round(peak / 1000)), (peak = 0));
  }
  if (peak) words.push('w' + Math.round(peak / 1000));
  return words.join(' ');
};
process.stdin.on('data', (c) => {
  buf = Buffer.concat([buf, c]);
  while (buf.length >= 4 && buf.length >= 4 + buf.readUInt32LE(0)) {
    const n = buf.readUInt32LE(0);
    const words = hear(buf.subarray(4, 4 + n));
    buf = buf.subarray(4 + n);
    const ms = (n / 32000) * Number(msPerSecond);
    appendFileSync(log, 'piece ' + process.pid + ' ' + getPriority() + ' ' + n + '\\n');
    answers = answers
      .then(() => (gate && n > 64000 ? held(log + '.open') : gate === 'gate-all' ? held(log + '.short') : null))
      .then(() => new Promise((r) => setTimeout(r, ms)))
      .then(() => {
      appendFileSync(log, 'answer ' + process.pid + '\\n');
      process.stdout.write('ok ' + words + '\\n');
    });
  }
});
process.stdin.on('end', () => answers.then(() => {
  appendFileSync(log, 'exit ' + process.pid + '\\n');
  process.exit(0);
}));
`;

// 16 kHz PCM: for each amplitude a 0.6 s burst of a square wave, each
// followed by `gap` seconds of faint noise (a pause).
function bursts(amplitudes, { burst = 0.6, gap = 0.5 } = {}) {
  const samples = [];
  for (const a of amplitudes) {
    for (let i = 0; i < burst * 16000; i++) samples.push(i % 40 < 20 ? a : -a);
    for (let i = 0; i < gap * 16000; i++) samples.push((i * 7919) % 7 - 3);
  }
  const pcm = Buffer.alloc(samples.length * 2);
  samples.forEach((s, i) => pcm.writeInt16LE(s, i * 2));
  return pcm;
}

function poolHelper(t, { msPerSecond = 0, failStart = false, gate = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'recognizer-pool-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const helper = join(dir, 'fake-pool-helper');
  writeFileSync(helper, FAKE_POOL);
  chmodSync(helper, 0o755);
  const log = join(dir, 'log');
  writeFileSync(log, '');
  const events = () => readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => l.split(' '));
  const open = (which = 'open') => writeFileSync(`${log}.${which}`, '');
  return { helper, args: [log, String(msPerSecond), failStart ? 'fail' : 'ok', gate || ''], events, open };
}

// Waits for a condition on the helpers' log, polled until a generous deadline.
async function until(what, events) {
  for (const deadline = Date.now() + 30000; !what(); await new Promise((ok) => setTimeout(ok, 20))) {
    if (Date.now() > deadline) throw new Error(`still ${JSON.stringify(events())}`);
  }
}

const words = (n, from = 1) => Array.from({ length: n }, (_, i) => `w${from + i}`);
const amplitudes = (n, from = 1) => Array.from({ length: n }, (_, i) => (from + i) * 1000);

test('a long clip is cut at its pauses, decoded on the pool, and its words come back in order, each once', async (t) => {
  const { helper, args, events } = poolHelper(t, { msPerSecond: 20 });
  const r = createRecognizer({ helper, args, decoders: 3 });
  t.after(() => r.close());
  // 30 words over 33 s: several pieces, more than the pool has decoders.
  const pcm = bursts(amplitudes(30));
  assert.ok(splitAtPauses(pcm).length > 3);
  assert.equal(await r.recognize(pcm), words(30).join(' '));
  // Two clips at once share the pool and keep their own words.
  const [a, b] = await Promise.all([r.recognize(bursts(amplitudes(12))), r.recognize(bursts(amplitudes(12, 13)))]);
  assert.equal(a, words(12).join(' '));
  assert.equal(b, words(12, 13).join(' '));
  // The last decoder may still be starting: the others had all the pieces.
  const started = () => events().filter(([e]) => e === 'start').length;
  await until(() => started() >= 6, events);
  assert.equal(started(), 6, 'the pool grew to its size of each kind (the long clip, then the two shorter ones) and no further');
});

test('a short clip sent during a long one is answered before the long one', async (t) => {
  const { helper, args } = poolHelper(t, { msPerSecond: 40 });
  const r = createRecognizer({ helper, args, decoders: 2 });
  t.after(() => r.close());
  await r.recognize(bursts(amplitudes(12))); // both decoders started
  const order = [];
  const long = r.recognize(bursts(amplitudes(30))).then((w) => order.push(['long', w]));
  const short = r.recognize(bursts([7000])).then((w) => order.push(['short', w]));
  await Promise.all([long, short]);
  assert.deepEqual(order, [['short', 'w7'], ['long', words(30).join(' ')]]);
});

// The process's state letter (R running, S sleeping, T stopped, ...).
const stateOf = (pid) => readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0];

test("a short clip sent while a long one keeps every decoder busy is decoded at once, before the long one's pieces, which run at a lower priority and stop meanwhile", async (t) => {
  const { helper, args, events, open } = poolHelper(t, { gate: 'gate-all' });
  const r = createRecognizer({ helper, args, decoders: 2 });
  t.after(() => r.close());
  await r.warm();
  // 33 s in pieces of 2 to 8 s, each held until the gate opens.
  const longDone = r.recognize(bursts(amplitudes(30)));
  const pieces = () => events().filter(([e]) => e === 'piece');
  await until(() => pieces().length >= 2, events);
  const short = bursts([7000]);
  let timer;
  const waitedTooLong = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error('the short clip waited for a piece of the long one')), 30000);
  });
  t.after(() => clearTimeout(timer));
  const shortDone = r.recognize(short);
  const isShort = ([e, , , bytes]) => e === 'piece' && Number(bytes) === short.length;
  await Promise.race([until(() => events().some(isShort), events), waitedTooLong]);
  const longHelpers = [...new Set(pieces().filter((p) => !isShort(p)).map(([, pid]) => pid))];
  const states = () => longHelpers.map(stateOf).join('');
  await until(() => states() === 'TT', () => `${states()} ${JSON.stringify(events())}`);
  open('short');
  assert.equal(await Promise.race([shortDone, waitedTooLong]), 'w7');
  await until(() => !states().includes('T'), () => `${states()} ${JSON.stringify(events())}`);
  const seen = events();
  const shortPiece = seen.find(([e, , , bytes]) => e === 'piece' && Number(bytes) === short.length);
  const shortHelper = shortPiece[1];
  const longPieces = seen.filter(([e, pid]) => e === 'piece' && pid !== shortHelper);
  assert.equal(longPieces.map(([, pid]) => pid).filter((p, i, all) => all.indexOf(p) === i).length, 2, 'every decoder of its kind was busy with the long clip');
  assert.equal(Number(shortPiece[2]), getPriority(), "the short clip at the service's priority");
  assert.ok(backgroundNice() > getPriority());
  for (const [, , nice] of longPieces) assert.equal(Number(nice), backgroundNice(), 'the long clip at a lower one');
  open();
  assert.equal(await longDone, words(30).join(' '));
});

test('two decoders stand ready and decode the halves of a dictation side by side; more start while pieces wait and end once idle', async (t) => {
  const { helper, args, events } = poolHelper(t, { msPerSecond: 20 });
  // Idle long enough that a decoder whose pieces are done does not end
  // while the other pieces of its clip are still decoded on a busy machine.
  const r = createRecognizer({ helper, args, decoders: 4, idleMs: 1500 });
  t.after(() => r.close());
  await r.warm();
  const count = (kind) => events().filter(([e]) => e === kind).length;
  await until(() => count('start') === 2, events);
  // 3.3 s, cut once in a pause: one half on each decoder.
  assert.equal(await r.recognize(bursts([2000, 3000, 4000])), 'w2 w3 w4');
  const halves = events().filter(([e]) => e === 'piece');
  assert.equal(halves.length, 2);
  assert.notEqual(halves[0][1], halves[1][1], 'the halves on two decoders');
  assert.equal(await r.recognize(bursts([5000])), 'w5');
  assert.equal(count('start'), 2, 'no more decoders for a dictation of a few seconds');
  // 22 s in 3 pieces: one more decoder at the service's priority.
  assert.equal(await r.recognize(bursts(amplitudes(20))), words(20).join(' '));
  // 44 s, a long clip in six pieces or more: enough to wait for every
  // background decoder. The second one comes while they wait out their idle
  // time, and they wait it out again after it.
  const long = bursts(amplitudes(20).concat(amplitudes(20)));
  await r.recognize(long);
  await r.recognize(long);
  await until(() => count('start') >= 7 && count('start') - count('exit') === 2, events);
  assert.equal(count('start'), 7, 'the second long clip found the first one\'s decoders still there');
  await new Promise((ok) => setTimeout(ok, 200));
  assert.equal(count('exit'), 5, 'two decoders stay ready');
  assert.equal(await r.recognize(bursts(amplitudes(20))), words(20).join(' '));
});

test('a helper that cannot start fails the clip with its reason, and is tried again for the next', async (t) => {
  const { helper, args } = poolHelper(t, { failStart: true });
  const r = createRecognizer({ helper, args, decoders: 3 });
  t.after(() => r.close());
  await assert.rejects(r.warm(), /recogniser ended \(status 1\) no model here/);
  await assert.rejects(r.recognize(bursts(amplitudes(20))), /recogniser ended \(status 1\) no model here/);
  await assert.rejects(r.recognize(bursts([1000])), /no model here/);
});

test('the pool has a decoder per core, at most 8 and one per GiB of memory', () => {
  const GiB = 2 ** 30;
  const cases = [
    [{ cores: 2, memory: 16 * GiB }, 2],
    [{ cores: 32, memory: 64 * GiB }, 8],
    [{ cores: 8, memory: 3.5 * GiB }, 3],
    [{ cores: 1, memory: 0.5 * GiB }, 1],
  ];
  for (const [machine, want] of cases) assert.equal(decoderCount(machine), want, JSON.stringify(machine));
});

test('pieces: a clip of a few seconds is cut once in a pause, or stays whole; cuts fall in pauses, pieces stay short and cover the clip in order', () => {
  const piecesOf = (pcm) => splitAtPauses(pcm).map(({ start, end }) => [start / 32000, end / 32000]);
  // 1.1 s per word: 0.6 s of tone, then a 0.5 s pause.
  const inPause = (s) => {
    const r = s % 1.1;
    return r >= 0.6 - 1e-6 || r <= 1e-6 || r >= 1.1 - 1e-6;
  };
  const cases = [
    ['a few seconds', bursts(amplitudes(7)), (p) => {
      assert.equal(p.length, 2);
      assert.ok(inPause(p[0][1]) && inPause(p[1][0]) && p[1][0] <= p[0][1], `cut ${p[0][1]}/${p[1][0]} in a pause`);
    }],
    // Words a little over a tenth of a second apart, said in one breath:
    // cut once all the same, in the gap nearest the middle.
    ['one breath', bursts([2000, 3000, 4000, 5000], { gap: 0.12 }), (p) => {
      assert.equal(p.length, 2);
      assert.ok(p[0][1] > 1.32 - 1e-6 && p[0][1] <= 1.44 + 1e-6 && p[1][0] >= 1.32 - 1e-6 && p[1][0] <= p[0][1], `cut ${p[0][1]}/${p[1][0]} in the gap`);
    }],
    // The only pause leaves less than a second on one side.
    ['two words', bursts([2000, 3000]), (p) => assert.deepEqual(p, [[0, 2.2]])],
    ['one word', bursts([3000]), (p) => assert.deepEqual(p, [[0, 1.1]])],
    ['pauses between words', bursts(amplitudes(30)), (p) => {
      for (const [s, e] of p) assert.ok(e - s <= 9 && e - s >= 2 - 1e-6, `piece ${s}-${e}`);
      for (let i = 1; i < p.length; i++) {
        assert.ok(p[i][0] <= p[i - 1][1], 'no audio between pieces is lost');
        assert.ok(inPause(p[i][0]) && inPause(p[i - 1][1]), `cut ${p[i - 1][1]}/${p[i][0]} in a pause`);
      }
    }],
    // Syllables 0.1 s apart for 25 s: no pause long enough to cut in.
    ['speech without a pause', bursts(Array(100).fill(3000), { burst: 0.15, gap: 0.1 }), (p) => {
      for (let i = 1; i < p.length; i++) assert.equal(p[i][0], p[i - 1][1], 'cut without overlap');
      for (const [s, e] of p) assert.ok(e - s <= 8 + 1e-6 && e - s >= 2 - 1e-6, `piece ${s}-${e}`);
    }],
  ];
  for (const [name, pcm, check] of cases) {
    const p = piecesOf(pcm);
    assert.equal(p[0][0], 0, name);
    assert.equal(p.at(-1)[1], pcm.length / 32000, name);
    check(p);
    // Samples that do not start on an even byte are cut the same.
    const odd = Buffer.alloc(pcm.length + 1).subarray(1);
    pcm.copy(odd);
    assert.deepEqual(splitAtPauses(odd), splitAtPauses(pcm), name);
  }
});
