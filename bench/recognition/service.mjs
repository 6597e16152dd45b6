// Time to text and words wrong for festival speech uploaded to the local
// service the way the pages upload it (WebM/Opus, multipart), a short one sent
// during a long one (on its own and beside stress-ng on every core), and the memory
// of the service's recogniser processes, for one or more trees: this one and,
// for a before/after comparison, an older commit's. Every tree runs its own
// service; the rounds alternate which tree goes first, so a busy machine
// weighs on all alike. Each figure is printed with its min / median / max
// over the rounds and the 1-minute load average seen while it was measured.
//
//   node bench/recognition/service.mjs ROUNDS NAME=TREE:HELPER...
//
// With BENCH_SHORT_ONLY=1 only the clips up to 15 s are timed (minutes
// instead of an hour on a busy machine, for work on a dictation's latency);
// with BENCH_DURING_ONLY=1 only the short clip during the long one, which
// with BENCH_LONG=s60 is the 60 s clip instead of the 240 s one.
//
// TREE is a checkout whose tools/standin/server.mjs is started, HELPER the
// recogniser binary it is given. bench/recognition/run.sh builds the helpers
// alike and passes them in.
import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { availableParallelism, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { PASSAGE, speak, toWebm, wordErrors } from '../../tests/e2e/lib/speech.mjs';
import { treeMemory } from '../../tests/e2e/lib/memory.mjs';
import { loadRange, loadText, spread } from '../lib/stats.mjs';

const [roundsArg, ...treeArgs] = process.argv.slice(2);
const rounds = Number(roundsArg);
if (!Number.isInteger(rounds) || rounds < 1 || treeArgs.length === 0) {
  console.error('usage: node service.mjs ROUNDS NAME=TREE:HELPER...');
  process.exit(2);
}
const trees = treeArgs.map((arg) => {
  const m = /^([^=]+)=([^:]+):(.+)$/.exec(arg);
  if (!m) throw new Error(`not NAME=TREE:HELPER: ${arg}`);
  return { name: m[1], root: m[2], helper: m[3] };
});

const shortOnly = process.env.BENCH_SHORT_ONLY === '1';
const duringOnly = process.env.BENCH_DURING_ONLY === '1';
const timed = duringOnly ? [] : shortOnly ? ['short', 'sentence', 'recorded', 's15'] : ['short', 'sentence', 'recorded', 's15', 's60', 's240'];
const longKey = process.env.BENCH_LONG ?? 's240';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const load1 = () => loadavg()[0];

// The clips: festival's kal voice, as 16 kHz WAV (for the duration) and as
// the WebM/Opus the pages upload.
const work = mkdtempSync(join(tmpdir(), 'solvari-recognition-bench-'));
const passage = PASSAGE.split('\n');
function clip(name, text, pad) {
  const wav = speak(work, text, { name, pad });
  const seconds = (statSync(wav).size - 44) / 2 / 16000;
  return { name, text, seconds, bytes: readFileSync(toWebm(work, wav, name)) };
}
process.stderr.write('speaking the clips…\n');
const clips = {
  short: clip('short', 'Please call me back.'),
  sentence: clip('sentence', 'please send the report to the team by friday'),
  // As the desktop bench's microphone plays it: with silence before and after.
  recorded: clip('recorded', 'please send the report to the team by friday', [0.3, 0.5]),
  s15: clip('s15', passage.slice(0, 4).join('\n')),
  s60: clip('s60', passage.slice(0, 14).join('\n')),
  s240: clip('s240', passage.join('\n')),
};
const wordCount = (c) => wordErrors('', c.text);
const label = (c) => `${c.seconds.toFixed(1)} s clip (${wordCount(c)} words)`;

function startService(tree) {
  const data = join(work, `data-${trees.indexOf(tree)}`);
  const server = join(tree.root, 'tools/standin/server.mjs');
  const args = [server, '--port', '0', '--data', data, '--recognizer', tree.helper];
  // The bench lifts the word quota through the control interface, which a
  // newer service serves only when asked to (an older one always did).
  if (readFileSync(server, 'utf8').includes("'--test-control'")) args.push('--test-control');
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => (stderr = (stderr + c).slice(-4000)));
  return new Promise((ok, fail) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) ok({ child, base: m[1] });
    });
    child.once('exit', (code) => fail(new Error(`${tree.name}: the service ended with ${code}:\n${stderr}`)));
  });
}

async function json(service, method, path, body, token) {
  const res = await fetch(service.base + path, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${await res.text()}`);
  return res.json();
}

// One upload as the pages send it; resolves with the milliseconds to the
// answer and the words wrong against what was said.
async function transcribe(service, c) {
  const form = new FormData();
  form.append('audio', new Blob([c.bytes], { type: 'audio/webm;codecs=opus' }), 'clip.webm');
  form.append('tone', 'neutral');
  form.append('language', 'auto');
  form.append('translate', 'false');
  // Sent with node:http, which waits for the answer as long as it takes:
  // fetch gives up on an answer after 300 s, which a long clip decoded at a
  // low priority beside a CPU hog can need.
  const encoded = new Request('http://form.invalid/', { method: 'POST', body: form });
  const body = Buffer.from(await encoded.arrayBuffer());
  const started = performance.now();
  const res = await new Promise((ok, fail) => {
    const req = request(`${service.base}/v1/transcribe`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${service.token}`, 'Content-Type': encoded.headers.get('content-type'), 'Content-Length': body.length },
    });
    req.on('error', fail);
    req.on('response', (answer) => {
      const chunks = [];
      answer.on('data', (c) => chunks.push(c));
      answer.on('end', () => ok({ ok: answer.statusCode < 300, status: answer.statusCode, text: Buffer.concat(chunks).toString('utf8') }));
      answer.on('error', fail);
    });
    req.end(body);
  });
  const answer = JSON.parse(res.text);
  const ms = performance.now() - started;
  if (!res.ok) throw new Error(`transcribe ${c.name}: ${res.status} ${JSON.stringify(answer)}`);
  return { ms, errors: wordErrors(answer.text, c.text), text: answer.text };
}

const RECOGNISER = 'solvari_recogni'; // the kernel keeps 15 characters of a command's name
function recogniserMemory(service) {
  const rows = treeMemory(service.child.pid).rows.filter((r) => {
    try {
      return readFileSync(`/proc/${r.pid}/comm`, 'utf8').trim() === RECOGNISER;
    } catch {
      return false;
    }
  });
  return { mib: rows.reduce((s, r) => s + r.kib, 0) / 1024, processes: rows.length };
}

// Figures of one tree: name -> list of { value, load, ... } over the rounds.
const results = new Map(trees.map((t) => [t.name, new Map()]));
const record = (tree, figure, entry) => {
  const figures = results.get(tree.name);
  if (!figures.has(figure)) figures.set(figure, []);
  figures.get(figure).push({ ...entry, load: load1() });
};

const services = new Map();
for (const tree of trees) {
  const service = await startService(tree);
  services.set(tree.name, service);
  const account = { email: 'bench@example.com', password: 'correct horse battery' };
  service.token = (await json(service, 'POST', '/v1/auth/register', account)).access_token;
  await json(service, 'POST', '/__control/usage', { email: account.email, words_used: 0, word_limit: 1e9 });
  await json(service, 'PATCH', '/v1/me/settings', { save_audio: false }, service.token);
  // The first dictation after the service started, as a user's first is.
  const first = await transcribe(service, clips.sentence);
  record(tree, 'first', { value: first.errors, text: first.text });
  // Not counted: the rest of the start (a pool growing, files read once).
  await transcribe(service, clips.s15);
  await Promise.all([1, 2, 3, 4].map(() => transcribe(service, clips.s15)));
}

// The sentence alone, then sent 2 s into the 240 s clip, in the same
// conditions: the ratio is what the long clip costs the short one.
async function shortDuringLong(tree, figure) {
  const service = services.get(tree.name);
  const alone = (await transcribe(service, clips.sentence)).ms;
  const long = transcribe(service, clips[longKey]);
  await sleep(2000);
  const during = await transcribe(service, clips.sentence);
  const longDone = await long;
  record(tree, figure, { value: during.ms, ratio: during.ms / alone, long: longDone.ms, errors: during.errors });
}

// stress-ng keeping every core busy at the service's own priority.
async function startStress() {
  const hog = spawn('stress-ng', ['--cpu', String(availableParallelism()), '--quiet'], { stdio: 'ignore' });
  await new Promise((ok, fail) => {
    hog.once('spawn', ok);
    hog.once('error', (e) => fail(new Error(`stress-ng cannot run (setup.sh installs it): ${e.message}`)));
  });
  await sleep(1000); // its workers are running
  return hog;
}
async function stopStress(hog) {
  const ended = new Promise((ok) => hog.once('exit', ok));
  hog.kill('SIGTERM');
  await ended;
}

async function round(tree) {
  const service = services.get(tree.name);
  let peak = { mib: 0, processes: 0 };
  const sample = () => {
    const m = recogniserMemory(service);
    if (m.mib > peak.mib) peak = m;
  };
  const sampler = setInterval(sample, 500);
  try {
    for (const key of timed) {
      const r = await transcribe(service, clips[key]);
      record(tree, key, { value: r.ms, errors: r.errors });
    }
    if (shortOnly) return;
    if (!duringOnly) {
      const started = performance.now();
      const four = await Promise.all([1, 2, 3, 4].map(() => transcribe(service, clips.s15)));
      record(tree, 'four', { value: performance.now() - started, errors: four.reduce((s, r) => s + r.errors, 0) });
    }
    await shortDuringLong(tree, 'during');
    // The same beside a CPU hog on every core, started just for it.
    const hog = await startStress();
    try {
      await shortDuringLong(tree, 'during stress');
    } finally {
      await stopStress(hog);
    }
    sample();
    record(tree, 'memory', { value: peak.mib, processes: peak.processes });
  } finally {
    clearInterval(sampler);
  }
}

const loadBefore = loadText();
try {
  for (let r = 0; r < rounds; r++) {
    const order = r % 2 === 0 ? trees : [...trees].reverse();
    for (const tree of order) {
      process.stderr.write(`round ${r + 1}/${rounds}: ${tree.name}\n`);
      await round(tree);
    }
  }
  // What the recognisers keep once the service has had nothing to do for a
  // while (the pool ends its extra decoders after a minute).
  const idleToo = !shortOnly && !duringOnly;
  if (idleToo) await sleep(65_000);
  for (const tree of idleToo ? trees : []) {
    const idle = recogniserMemory(services.get(tree.name));
    record(tree, 'idle memory', { value: idle.mib, processes: idle.processes });
  }
} finally {
  for (const service of services.values()) service.child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
}
const loadAfter = loadText();

const figures = [
  ...timed.map((key) => [key, `${label(clips[key])}, time to text (ms) and words wrong`]),
  ['four', `4 uploads of the ${clips.s15.seconds.toFixed(1)} s clip at once, time to the last answer (ms) and words wrong of all four`],
  ['during', `the ${clips.sentence.seconds.toFixed(1)} s clip sent 2 s after a ${clips[longKey].seconds.toFixed(1)} s one, time to text (ms), against alone in the same round`],
  ['during stress', `the same beside stress-ng --cpu ${availableParallelism()}, against alone beside it`],
  ['memory', 'recogniser memory (USS of its processes, MiB), highest seen in a round'],
  ['idle memory', 'recogniser memory 65 s after the last round (MiB)'],
];
console.log(`recognition through the local service, ${rounds} rounds per tree, trees alternating first`);
console.log(`${availableParallelism()} cores; load average (1, 5, 15 min) before: ${loadBefore}, after: ${loadAfter}`);
const width = Math.max(...trees.map((t) => t.name.length));
console.log('\nfirst clip after the service started (the sentence), words wrong:');
for (const tree of trees) {
  const [first] = results.get(tree.name).get('first');
  console.log(`  ${tree.name.padEnd(width)}  ${first.value}  ${JSON.stringify(first.text)}`);
}
for (const [key, title] of figures) {
  if (!results.get(trees[0].name).has(key)) continue;
  console.log(`\n${title}:`);
  for (const tree of trees) {
    const entries = results.get(tree.name).get(key);
    const parts = [spread(entries.map((e) => e.value), key.includes('memory') ? 1 : 0)];
    if (entries[0].errors !== undefined) {
      const words = key === 'four' ? 4 * wordCount(clips.s15) : wordCount(clips[key.startsWith('during') ? 'sentence' : key]);
      parts.push(`words wrong ${spread(entries.map((e) => e.errors))} of ${words}`);
    }
    if (entries[0].ratio !== undefined) parts.push(`ratio to alone ${spread(entries.map((e) => e.ratio), 2)}`);
    if (entries[0].long !== undefined) parts.push(`the long one ${spread(entries.map((e) => e.long))} ms`);
    if (entries[0].processes !== undefined) parts.push(`processes ${spread(entries.map((e) => e.processes))}`);
    parts.push(loadRange(entries.map((e) => e.load)));
    console.log(`  ${tree.name.padEnd(width)}  ${parts.join('   ')}`);
  }
}
