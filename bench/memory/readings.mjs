// The memory readings of a bench run and their tables: USS of the program's
// process tree per process (matched by pid across readings; a process that
// appears later shows 0 before it exists), its total and its ratio to a
// reference reading, then the private dirty pages alone.
//
// USS counts a library page as private while no other process maps it, so
// the program's process reads some 45 MiB more or less from one reading to
// the next when another program on the same libraries starts or ends (the
// engine's own library, the software GL driver's LLVM and the toolkit's
// libraries), while its dirty pages stay within a few hundred KiB. Each
// reading is therefore the median of several readings a second apart, per
// process, with how far the totals spread; the dirty pages are the figure
// that moves only with what the program itself keeps, and USS ratios hold
// only from a run with no other such program on the machine.
import { readFileSync, writeFileSync } from 'node:fs';
import { treeMemory } from '../../tests/e2e/lib/memory.mjs';
import { sleep } from '../../tests/e2e/lib/cdp.mjs';

// Reads the tree's memory after `count` steps. The pages' engine collects
// garbage first, always: what the benches are after is what the program
// keeps, and garbage that merely waits for the collector depends on when
// the engine last ran it, which moved a History run's uncollected readings
// between 0.99 and 1.115 of the reading after 10 openings. `collect: false`
// (--no-gc) reads without, to see how much garbage a step leaves.
const SAMPLES = 7;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

export function medianReading(samples) {
  const pids = [...new Map(samples.flatMap((s) => s.rows.map((row) => [row.pid, row.kind]))).entries()];
  const field = (pid, name) => median(samples.map((s) => s.rows.find((row) => row.pid === pid)?.[name] ?? 0));
  const rows = pids.map(([pid, kind]) => ({ pid, kind, kib: field(pid, 'kib'), dirty: field(pid, 'dirty') }));
  const spread = (name) => Math.max(...samples.map((s) => s[name])) - Math.min(...samples.map((s) => s[name]));
  return {
    rows,
    kib: rows.reduce((sum, row) => sum + row.kib, 0),
    dirty: rows.reduce((sum, row) => sum + row.dirty, 0),
    spread: spread('kib'),
    dirtySpread: spread('dirty'),
  };
}

export async function readMemory(pid, pages, count, { collect = true, readings }) {
  if (collect) {
    for (const page of pages) await page.send('HeapProfiler.collectGarbage').catch(() => undefined);
  }
  // Let the engine's own delayed clean-ups run before reading.
  await sleep(3000);
  const samples = [];
  for (let i = 0; i < SAMPLES; i++) {
    if (i > 0) await sleep(1000);
    samples.push(treeMemory(pid));
  }
  const r = medianReading(samples);
  readings.push({ count, ...r });
  process.stderr.write(`${count}: ${(r.kib / 1024).toFixed(1)} MiB (readings spread ${mib(r.spread).trim()}, dirty ${mib(r.dirtySpread).trim()})\n`);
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
  console.log([step, ...header, 'total', `ratio to after ${first.count}`, 'dirty only', 'ratio', 'spread', 'dirty spread'].join(' | '));
  for (const r of readings) {
    const ratios = [mib(r.kib), (r.kib / first.kib).toFixed(3), mib(r.dirty), (r.dirty / first.dirty).toFixed(3), mib(r.spread), mib(r.dirtySpread)];
    console.log([String(r.count).padStart(step.length), ...cells(r, 'kib'), ...ratios].join(' | '));
  }
  console.log(`\nprivate dirty (MiB)`);
  console.log([step, ...header, 'total'].join(' | '));
  for (const r of readings) console.log([String(r.count).padStart(step.length), ...cells(r, 'dirty'), mib(r.dirty)].join(' | '));
}

// With SMAPS_DIR set, keeps the memory map of process `pid` there as
// NAME.txt, so that two checkpoints can be compared mapping by mapping.
export function keepMemoryMap(pid, name) {
  if (!process.env.SMAPS_DIR) return;
  try {
    writeFileSync(`${process.env.SMAPS_DIR}/${name}.txt`, readFileSync(`/proc/${pid}/smaps`, 'utf8'));
  } catch {
    // gone meanwhile
  }
}
