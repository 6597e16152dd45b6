// The memory readings of a bench run and their tables: USS of the program's
// process tree per process (matched by pid across readings; a process that
// appears later shows 0 before it exists), its total and its ratio to a
// reference reading, then the private dirty pages alone, which do not change
// when another program that maps the same libraries starts or ends.
import { treeMemory } from '../../tests/e2e/lib/memory.mjs';
import { sleep } from '../../tests/e2e/lib/cdp.mjs';

// Reads the tree's memory after `count` steps; with `collect` the pages'
// engine collects garbage first, to tell memory that only waits for a
// collection from memory that is kept.
export async function readMemory(pid, pages, count, { collect, readings }) {
  if (collect) {
    for (const page of pages) await page.send('HeapProfiler.collectGarbage').catch(() => undefined);
  }
  // Let the engine's own delayed clean-ups run before reading.
  await sleep(3000);
  const r = treeMemory(pid);
  readings.push({ count, ...r });
  process.stderr.write(`${count}: ${(r.kib / 1024).toFixed(1)} MiB\n`);
  return r;
}

const mib = (kib) => (kib / 1024).toFixed(1).padStart(7);

// step: what is counted ("dictations", "opens"); base: the count the ratios
// are taken against.
export function printReadings(readings, step, base) {
  const pids = [...new Map(readings.flatMap((r) => r.rows.map((row) => [row.pid, row.kind]))).entries()];
  const header = pids.map(([pid, kind]) => `${kind}[${pid}]`);
  const cells = (r, field) => pids.map(([pid]) => mib(r.rows.find((row) => row.pid === pid)?.[field] ?? 0));
  const first = readings.find((r) => r.count === base) ?? readings[0];
  console.log([step, ...header, 'total', `ratio to after ${first.count}`, 'dirty only', 'ratio'].join(' | '));
  for (const r of readings) {
    const ratios = [mib(r.kib), (r.kib / first.kib).toFixed(3), mib(r.dirty), (r.dirty / first.dirty).toFixed(3)];
    console.log([String(r.count).padStart(step.length), ...cells(r, 'kib'), ...ratios].join(' | '));
  }
  console.log(`\nprivate dirty (MiB)`);
  console.log([step, ...header, 'total'].join(' | '));
  for (const r of readings) console.log([String(r.count).padStart(step.length), ...cells(r, 'dirty'), mib(r.dirty)].join(' | '));
}
