// Private memory (USS: private clean + private dirty pages) of the program's
// whole process tree while it dictates: at start (signed in, nothing dictated),
// after 1, 30 and N dictations through the desktop dictation harness, printed
// per process and as ratios against the figure after the first dictation.
//
//   bench/memory/run.sh [N] [--gc] [--engine-flags='...']
//                                      (starts its own display; not part of CI)
//
// --gc has the pages' engine collect garbage before each reading, to tell
// memory that only waits for a collection from memory that is kept.
import { readFileSync, readdirSync } from 'node:fs';
import { Dictation, DEFAULT_SHORTCUT, STANDIN_TEXT } from '../../tests/e2e/dictation/harness.mjs';
import { sleep } from '../../tests/e2e/lib/cdp.mjs';

const args = process.argv.slice(2);
const total = Number(args.find((a) => /^\d+$/.test(a)) ?? 100);
const collect = args.includes('--gc');
const engineFlags = args.find((a) => a.startsWith('--engine-flags='))?.slice('--engine-flags='.length) ?? '';
const checkpoints = [...new Set([0, 1, 30, total].filter((n) => n <= total))];

function children() {
  const map = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return map;
}

function tree(root, kids) {
  const out = [];
  const walk = (pid) => {
    out.push(pid);
    for (const c of kids.get(pid) ?? []) walk(c);
  };
  walk(root);
  return out;
}

// Renderers are forked from the engine's zygote and keep its command line:
// a zygote-typed process whose parent is a zygote and that has no children.
function kindOf(pid, kids, parentOf) {
  const kind = commandKind(pid);
  if (kind !== 'zygote' || (kids.get(pid) ?? []).length > 0) return kind;
  return commandKind(parentOf.get(pid)) === 'zygote' ? 'renderer' : kind;
}

function commandKind(pid) {
  let cmd = '';
  try {
    cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ');
  } catch {
    return '?';
  }
  const type = cmd.match(/--type=(\S+)/)?.[1];
  if (!type) return cmd.includes('QtWebEngineProcess') ? 'engine' : 'program';
  const sub = cmd.match(/--utility-sub-type=(\S+)/)?.[1];
  return sub ? `utility ${sub.replace(/\.mojom\..*$/, '')}` : type;
}

// USS, and the dirty part of it alone: private clean pages are mostly the
// engine's code, which the kernel drops and reads back under memory pressure,
// so they move with what else the machine runs.
function privateKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
    return { kib: field('Private_Clean') + field('Private_Dirty'), dirty: field('Private_Dirty') };
  } catch {
    return { kib: 0, dirty: 0 };
  }
}

function reading(root) {
  const kids = children();
  const parentOf = new Map([...kids].flatMap(([parent, list]) => list.map((pid) => [pid, parent])));
  const rows = tree(root, kids).map((pid) => ({ pid, kind: kindOf(pid, kids, parentOf), ...privateKiB(pid) }));
  return { rows, kib: rows.reduce((s, r) => s + r.kib, 0), dirty: rows.reduce((s, r) => s + r.dirty, 0) };
}

const d = new Dictation();
const readings = [];
let failed = 0;
async function measure(dictations) {
  if (collect) {
    for (const page of [d.main, d.pill]) await page.send('HeapProfiler.collectGarbage').catch(() => undefined);
  }
  // Let the engine's own delayed clean-ups run before reading.
  await sleep(3000);
  const r = reading(d.program.pid);
  readings.push({ dictations, ...r });
  process.stderr.write(`${dictations} dictations: ${(r.kib / 1024).toFixed(1)} MiB\n`);
}

try {
  await d.start({ engineFlags });
  await d.signIn('bench@example.com', 'correct horse battery');
  await measure(0);
  for (let i = 1; i <= total; i++) {
    await d.clearTyped();
    await d.hold(DEFAULT_SHORTCUT, 1200);
    try {
      await d.waitForTyped(STANDIN_TEXT);
    } catch {
      // Counted, not fatal: the memory a dictation costs is spent either way.
      failed++;
    }
    await d.waitForPillHidden(10000);
    if (checkpoints.includes(i)) await measure(i);
  }
} finally {
  await d.stop();
}

const mib = (kib) => (kib / 1024).toFixed(1).padStart(7);
const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`USS of the process tree (MiB), ${total} dictations${collect ? ', garbage collected before each reading' : ''}${engineFlags ? `, engine flags ${engineFlags}` : ''}; load average ${load}; dictations whose text did not arrive: ${failed}`);
// One column per process, matched by pid across readings (a process that
// appears later shows 0 before it exists).
const pids = [...new Map(readings.flatMap((r) => r.rows.map((row) => [row.pid, row.kind]))).entries()];
console.log(['dictations', ...pids.map(([pid, kind]) => `${kind}[${pid}]`), 'total', 'ratio to after 1', 'dirty only', 'ratio'].join(' | '));
const first = readings.find((r) => r.dictations === 1) ?? readings[0];
for (const r of readings) {
  const cells = pids.map(([pid]) => mib(r.rows.find((row) => row.pid === pid)?.kib ?? 0));
  const ratios = [mib(r.kib), (r.kib / first.kib).toFixed(3), mib(r.dirty), (r.dirty / first.dirty).toFixed(3)];
  console.log([String(r.dictations).padStart(10), ...cells, ...ratios].join(' | '));
}
