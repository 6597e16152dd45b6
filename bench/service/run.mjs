// A burst of large uploads at the local service: N uploads of M MB at once
// from five accounts, while another account keeps asking for its usage and
// sends one small dictation. Prints the service's peak and after-burst
// memory (RSS of its process, from /proc), the longest and the median wait
// of the other account's requests (measured by a process of their own, see
// probe.mjs), and the answers by status.
//
// The burst goes out over node:http, each body streamed from one shared
// buffer with its length announced: Node's fetch sends a FormData body
// piece by piece through a web stream, too slowly for 50 × 20 MB to arrive
// within the service's 30 s request limit, so the service then never saw a
// whole burst.
//
//   node bench/service/run.mjs [--root TREE] [--uploads 50] [--mb 20] [--runs 3] [--help]
//
// --root names the tree whose tools/standin/server.mjs is started (another
// checkout, to compare with an older service). The transcript is fixed
// through the control interface, so what is measured is the service
// taking the uploads, not recognition.
import { spawn } from 'node:child_process';
import { request as httpRequest, Agent } from 'node:http';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const USAGE = `usage: bench/service/run.sh [--root TREE] [--uploads N] [--mb M] [--runs R]
  --root TREE   start TREE/tools/standin/server.mjs (default: this tree)
  --uploads N   uploads sent at once (default 50)
  --mb M        size of each upload in MB (default 20)
  --runs R      bursts, each at a service of its own (default 3)`;
const usageError = (why) => {
  console.error(`${why}\n${USAGE}`);
  process.exit(2);
};
const options = { root: resolve(here, '../..'), uploads: '50', mb: '20', runs: '3' };
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  if (a === '--help') {
    console.log(USAGE);
    process.exit(0);
  }
  const name = /^--(root|uploads|mb|runs)$/.exec(a)?.[1];
  if (!name) usageError(`unknown argument: ${a}`);
  if (i + 1 >= process.argv.length) usageError(`${a} needs a value`);
  options[name] = process.argv[++i];
}
const count = (name) => {
  const n = Number(options[name]);
  if (!Number.isInteger(n) || n < 1) usageError(`--${name} needs a whole number of at least 1`);
  return n;
};
const tree = resolve(options.root);
const UPLOADS = count('uploads');
const MB = count('mb');
const RUNS = count('runs');
const server = join(tree, 'tools/standin/server.mjs');
if (!existsSync(server)) usageError(`no local service in ${tree} (${server} is missing)`);
// An older service serves its control interface without being asked.
const controlFlag = readFileSync(server, 'utf8').includes('--test-control') ? ['--test-control'] : [];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const kib = (field, pid) => Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const mb = (k) => Math.round(k / 1024);

async function start(data) {
  const child = spawn(process.execPath, [server, '--port', '0', '--data', data, ...controlFlag], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, SOLVARI_RECOGNIZER: '/nonexistent' },
  });
  const base = await new Promise((ok, fail) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) ok(m[1]);
    });
    child.once('exit', (code) => fail(new Error(`service ended with ${code}`)));
  });
  return { child, base };
}

// One dictation of `bytes` as the pages send it (a multipart form with the
// audio, the tone and a request id), the body streamed with its length
// announced; answers {status, error} once the whole answer has come.
function sendUpload(agent, url, token, bytes) {
  const boundary = `bench${Math.random().toString(16).slice(2)}`;
  const head = Buffer.from(
    `--${boundary}\r\nContent-Disposition: form-data; name="audio"; filename="clip.webm"\r\n` +
      `Content-Type: audio/webm;codecs=opus\r\n\r\n`,
  );
  const tail = Buffer.from(
    `\r\n--${boundary}\r\nContent-Disposition: form-data; name="tone"\r\n\r\nneutral` +
      `\r\n--${boundary}\r\nContent-Disposition: form-data; name="request_id"\r\n\r\n${boundary}` +
      `\r\n--${boundary}--\r\n`,
  );
  return new Promise((ok, fail) => {
    const req = httpRequest(url, {
      method: 'POST',
      agent,
      headers: {
        Authorization: `Bearer ${token}`,
        'Content-Type': `multipart/form-data; boundary=${boundary}`,
        'Content-Length': head.length + bytes.length + tail.length,
      },
    });
    req.on('error', fail);
    req.on('response', (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', fail);
      res.on('end', () => {
        let error;
        try {
          error = JSON.parse(Buffer.concat(chunks).toString()).error;
        } catch {
          // not JSON: told by its status alone
        }
        ok({ status: res.statusCode, error: res.statusCode >= 200 && res.statusCode < 300 ? undefined : error });
      });
    });
    // An answer may come before the body is all out (a refusal): writing
    // goes on, as a browser's would, and the socket's errors end it.
    req.write(head);
    req.write(bytes);
    req.end(tail);
  });
}

async function once(run) {
  const data = mkdtempSync(join(tmpdir(), 'solvari-bench-service-'));
  const { child, base } = await start(data);
  try {
    const post = (path, body) =>
      fetch(base + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    await post('/__control/transcript', { text: 'a fixed transcript of a few words' });
    const token = async (email) =>
      (await (await post('/v1/auth/register', { email, password: 'bench password' })).json()).access_token;
    const senders = await Promise.all([0, 1, 2, 3, 4].map((i) => token(`burst${i}@example.com`)));
    const other = await token('other@example.com');
    // Every upload of the burst on a connection of its own, at once.
    const agent = new Agent({ keepAlive: false, maxSockets: Infinity });
    const send = (t, bytes) => sendUpload(agent, `${base}/v1/transcribe`, t, bytes);
    await sleep(500);
    const before = kib('VmRSS', child.pid);
    const big = Buffer.alloc(MB * 1024 * 1024, 0x5a);
    const statuses = {};
    let slowest = 0;
    const burst = Promise.all(
      Array.from({ length: UPLOADS }, async (_, i) => {
        const t0 = performance.now();
        const res = await send(senders[i % senders.length], big).catch((e) => e);
        const key = res instanceof Error ? `no answer (${res.code ?? res.message})` : `${res.status}${res.error ? ` ${res.error}` : ''}`;
        slowest = Math.max(slowest, performance.now() - t0);
        statuses[key] = (statuses[key] ?? 0) + 1;
      }),
    );
    // The other account, meanwhile, from a process of its own.
    const probe = spawn(process.execPath, [join(here, 'probe.mjs'), base, other], { stdio: ['pipe', 'pipe', 'inherit'] });
    let report = '';
    probe.stdout.on('data', (c) => (report += c));
    const probed = new Promise((ok) => probe.on('exit', () => ok(JSON.parse(report))));
    await burst;
    probe.stdin.end();
    const { waits, failed, upload } = await probed;
    // Memory once the burst is over and the service has been idle a while.
    await sleep(5000);
    const after = kib('VmRSS', child.pid);
    const peak = kib('VmHWM', child.pid);
    waits.sort((a, b) => a - b);
    return {
      run,
      rssBeforeMB: mb(before),
      peakMB: mb(peak),
      afterMB: mb(after),
      longestWaitMs: Math.round(waits.at(-1) ?? 0),
      medianWaitMs: Math.round(waits[Math.floor(waits.length / 2)] ?? 0),
      failedWaits: failed,
      otherUploadMs: Math.round(upload.ms),
      otherUploadStatus: upload.status,
      answers: statuses,
      slowestAnswerMs: Math.round(slowest),
    };
  } finally {
    child.kill('SIGKILL');
    rmSync(data, { recursive: true, force: true });
  }
}

console.log(`service of ${tree}: ${UPLOADS} uploads of ${MB} MB at once, ${RUNS} runs`);
const rows = [];
for (let r = 1; r <= RUNS; r++) {
  const row = await once(r);
  rows.push(row);
  console.log(JSON.stringify(row));
}
const spread = (key) => {
  const xs = rows.map((r) => r[key]).sort((a, b) => a - b);
  return `${xs[Math.floor(xs.length / 2)]} (${xs[0]}-${xs.at(-1)})`;
};
console.log(`median (min-max): peak ${spread('peakMB')} MB, after the burst ${spread('afterMB')} MB, ` +
  `longest wait of another account ${spread('longestWaitMs')} ms, its upload ${spread('otherUploadMs')} ms`);
const byStatus = {};
for (const row of rows) for (const [key, n] of Object.entries(row.answers)) byStatus[key] = (byStatus[key] ?? 0) + n;
console.log(`answers to the ${UPLOADS * RUNS} burst uploads by status: ${Object.entries(byStatus).map(([k, n]) => `${k}: ${n}`).join(', ')}`);
