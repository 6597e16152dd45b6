// The start-up bench's rounds (runs.mjs measures one run): one warm-up run
// of each program first (not counted), then the rounds, each running the
// program, the bare program as it starts by itself (drawing with GL) and the
// bare program drawing with the processor as the program does, the order
// turning from round to round; min, median and max of each figure and of the
// per-round ratios against each bare form, and the load average before and
// after.
import { loadText, median, spread } from '../lib/stats.mjs';
import { measureProgram, programs } from './runs.mjs';

const [program, bare, dist, runs = '5'] = process.argv.slice(2);
const commands = programs(program, bare, dist);
const names = Object.keys(commands);
const run = (name) => measureProgram(commands[name]);
const loadBefore = loadText();
for (const name of names) await run(name); // warm-up
const results = Object.fromEntries(names.map((name) => [name, []]));
for (let i = 0; i < Number(runs); i++) {
  const order = names.map((_, k) => names[(i + k) % names.length]);
  for (const name of order) results[name].push(await run(name));
}
console.log(`load average (1, 5, 15 min) before: ${loadBefore}, after: ${loadText()}`);
console.log(`rounds: ${runs}, each running all three, the order turning, after one warm-up run of each`);
console.log("bare: the bare program as it starts (GL); bare-cpu: the same with no GL, drawing with the processor and with the program's engine switches and allocator settings");
const screens = new Set(Object.values(results).flat().map((r) => r.screen));
if (screens.size !== 1) {
  console.log(`the main pages showed different screens:\n  ${[...screens].join('\n  ')}`);
  process.exit(1);
}
console.log(`main page of each: ${[...screens][0]}`);
const engines = (name) => new Set(results[name].map((r) => r.engine));
for (const name of names) console.log(`${name.padEnd(8)} renderers started with: ${[...engines(name)].join(' | ')}`);
if (engines('program').size !== 1 || [...engines('program')][0] !== [...engines('bare-cpu')].join(' | ')) {
  console.log('the program and bare-cpu ran their engines differently: bare-cpu is no like-for-like anchor');
  process.exit(1);
}
for (const [name, rs] of Object.entries(results)) {
  console.log(`${name.padEnd(8)} start-up to main page loaded (ms): ${spread(rs.map((r) => r.startupMs))}`);
  console.log(`${''.padEnd(8)} USS of the process tree (MiB):      ${spread(rs.map((r) => r.ussMiB), 1)}`);
  console.log(`${''.padEnd(8)} PSS of the process tree (MiB):      ${spread(rs.map((r) => r.pssMiB), 1)}`);
  console.log(`${''.padEnd(8)} USS of the main process (MiB):      ${spread(rs.map((r) => r.mainUssMiB), 1)}`);
  console.log(`${''.padEnd(8)} private dirty of the main (MiB):    ${spread(rs.map((r) => r.mainDirtyMiB), 1)}`);
  console.log(`${''.padEnd(8)} threads of the main process:        ${spread(rs.map((r) => r.threads))}`);
  console.log(`${''.padEnd(8)} processes: ${spread(rs.map((r) => r.processes))}`);
}
// Three places: the goal for memory is a ratio of 1.00, and a 40 MiB process
// moves the second place with 2 MiB.
for (const against of ['bare', 'bare-cpu']) {
  const ratios = (key) => results.program.map((r, i) => r[key] / results[against][i][key]);
  const ofMedians = (key) => (median(results.program.map((r) => r[key])) / median(results[against].map((r) => r[key]))).toFixed(3);
  console.log(`ratio program/${against}, of the medians and per round:`);
  for (const [key, name] of [
    ['startupMs', 'start-up'],
    ['ussMiB', 'USS'],
    ['pssMiB', 'PSS'],
    ['mainUssMiB', 'main USS'],
    ['mainDirtyMiB', 'main dirty'],
  ]) {
    console.log(`  ${name.padEnd(10)} ${ofMedians(key)}   per round ${spread(ratios(key), 3)}`);
  }
}
