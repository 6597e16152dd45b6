// Where the main process's private memory goes, program beside the bare
// program drawing with the processor as the program does (--gl: beside the
// bare program as it starts, drawing with GL): for
// each mapping (a library or file by its path, the heap, thread stacks,
// anonymous memory) the median USS over ROUNDS runs of each, the mappings
// whose medians differ by 16 KiB or more, largest difference first; then the
// main processes' threads by name. For finding what the program loads or
// starts that the bare program does not.
import { loadText, median } from '../lib/stats.mjs';
import { measureProgram, programs, threadNames, ussByMapping } from './runs.mjs';

const gl = process.argv[2] === '--gl';
const [program, bare, dist, runs = '3'] = process.argv.slice(gl ? 3 : 2);
const all = programs(program, bare, dist);
const commands = { program: all.program, bare: all[gl ? 'bare' : 'bare-cpu'] };
const inspect = (pid) => ({ mappings: ussByMapping(pid), threads: threadNames(pid) });
const loadBefore = loadText();
const results = { program: [], bare: [] };
for (let i = 0; i < Number(runs); i++)
  for (const name of i % 2 === 0 ? ['program', 'bare'] : ['bare', 'program'])
    results[name].push(await measureProgram(commands[name], { inspect }));

const medianOf = (rs, pick) => median(rs.map((r) => pick(r.detail) ?? 0));
const names = new Set([...results.program, ...results.bare].flatMap((r) => [...r.detail.mappings.keys()]));
const rows = [...names]
  .map((n) => {
    const p = medianOf(results.program, (d) => d.mappings.get(n));
    const b = medianOf(results.bare, (d) => d.mappings.get(n));
    return { n, p, b, d: p - b };
  })
  .filter((r) => Math.abs(r.d) >= 16)
  .sort((x, y) => Math.abs(y.d) - Math.abs(x.d));
console.log(`load average (1, 5, 15 min) before: ${loadBefore}, after: ${loadText()}; rounds: ${runs}`);
console.log(`bare: the bare program ${gl ? 'as it starts, drawing with GL' : 'drawing with the processor as the program does'}`);
const total = (name) => median(results[name].map((r) => r.mainUssMiB * 1024));
console.log(`main process USS (KiB, median): program ${total('program')}, bare ${total('bare')}`);
console.log('program KiB    bare KiB    difference  mapping');
for (const r of rows) console.log(`${String(r.p).padStart(11)} ${String(r.b).padStart(11)} ${String(r.d).padStart(11)}  ${r.n}`);
for (const [name, rs] of Object.entries(results)) {
  const threads = rs.at(-1).detail.threads;
  const count = [...threads.values()].reduce((a, n) => a + n, 0);
  console.log(`${name} threads (${count}): ${[...threads].map(([t, n]) => (n > 1 ? `${t} ×${n}` : t)).join(', ')}`);
}
