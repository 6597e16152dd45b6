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
import { readFileSync } from 'node:fs';
import { Dictation, DEFAULT_SHORTCUT, STANDIN_TEXT } from '../../tests/e2e/dictation/harness.mjs';
import { sleep } from '../../tests/e2e/lib/cdp.mjs';
import { treeMemory } from '../../tests/e2e/lib/memory.mjs';

const args = process.argv.slice(2);
const total = Number(args.find((a) => /^\d+$/.test(a)) ?? 100);
const collect = args.includes('--gc');
const engineFlags = args.find((a) => a.startsWith('--engine-flags='))?.slice('--engine-flags='.length) ?? '';
const checkpoints = [...new Set([0, 1, 30, total].filter((n) => n <= total))];

const d = new Dictation();
const readings = [];
let failed = 0;
async function measure(dictations) {
  if (collect) {
    for (const page of [d.main, d.pill]) await page.send('HeapProfiler.collectGarbage').catch(() => undefined);
  }
  // Let the engine's own delayed clean-ups run before reading.
  await sleep(3000);
  const r = treeMemory(d.program.pid);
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
const header = pids.map(([pid, kind]) => `${kind}[${pid}]`);
const cells = (r, field) => pids.map(([pid]) => mib(r.rows.find((row) => row.pid === pid)?.[field] ?? 0));
console.log(['dictations', ...header, 'total', 'ratio to after 1', 'dirty only', 'ratio'].join(' | '));
const first = readings.find((r) => r.dictations === 1) ?? readings[0];
for (const r of readings) {
  const ratios = [mib(r.kib), (r.kib / first.kib).toFixed(3), mib(r.dirty), (r.dirty / first.dirty).toFixed(3)];
  console.log([String(r.dictations).padStart(10), ...cells(r, 'kib'), ...ratios].join(' | '));
}
// The same readings, private dirty pages alone: these do not change when
// another program that maps the same libraries starts or ends.
console.log(`\nprivate dirty (MiB)`);
console.log(['dictations', ...header, 'total'].join(' | '));
for (const r of readings) console.log([String(r.dictations).padStart(10), ...cells(r, 'dirty'), mib(r.dirty)].join(' | '));
