// The start-up bench's rounds (runs.mjs measures one run): one warm-up run
// of each program first (not counted), then the rounds, each running both
// programs, which one first alternating from round to round; min, median and
// max of each figure and of the per-round ratios, and the load average
// before and after.
import { loadText, median, spread } from '../lib/stats.mjs';
import { measure } from './runs.mjs';

const [program, bare, dist, runs = '5'] = process.argv.slice(2);
const commands = { program: [program, []], bare: [bare, [dist]] };
const loadBefore = loadText();
for (const [command, args] of Object.values(commands)) await measure(command, args); // warm-up
const results = { program: [], bare: [] };
for (let i = 0; i < Number(runs); i++) {
  const order = i % 2 === 0 ? ['program', 'bare'] : ['bare', 'program'];
  for (const name of order) results[name].push(await measure(...commands[name]));
}
console.log(`load average (1, 5, 15 min) before: ${loadBefore}, after: ${loadText()}`);
console.log(`rounds: ${runs}, each running both, which first alternating, after one warm-up run of each`);
const screens = new Set([...results.program, ...results.bare].map((r) => r.screen));
if (screens.size !== 1) {
  console.log(`the main page showed different screens:\n  ${[...screens].join('\n  ')}`);
  process.exit(1);
}
console.log(`main page of both: ${[...screens][0]}`);
for (const [name, rs] of Object.entries(results)) {
  console.log(`${name.padEnd(7)} start-up to main page loaded (ms): ${spread(rs.map((r) => r.startupMs))}`);
  console.log(`${''.padEnd(7)} USS of the process tree (MiB):      ${spread(rs.map((r) => r.ussMiB), 1)}`);
  console.log(`${''.padEnd(7)} PSS of the process tree (MiB):      ${spread(rs.map((r) => r.pssMiB), 1)}`);
  console.log(`${''.padEnd(7)} USS of the main process (MiB):      ${spread(rs.map((r) => r.mainUssMiB), 1)}`);
  console.log(`${''.padEnd(7)} private dirty of the main (MiB):    ${spread(rs.map((r) => r.mainDirtyMiB), 1)}`);
  console.log(`${''.padEnd(7)} threads of the main process:        ${spread(rs.map((r) => r.threads))}`);
  console.log(`${''.padEnd(7)} processes: ${spread(rs.map((r) => r.processes))}`);
}
// Three places: the goal for memory is a ratio of 1.00, and a 40 MiB process
// moves the second place with 2 MiB.
const ratios = (key) => results.program.map((r, i) => r[key] / results.bare[i][key]);
const ofMedians = (key) => (median(results.program.map((r) => r[key])) / median(results.bare.map((r) => r[key]))).toFixed(3);
console.log('ratio program/bare, of the medians and per round:');
for (const [key, name] of [
  ['startupMs', 'start-up'],
  ['ussMiB', 'USS'],
  ['pssMiB', 'PSS'],
  ['mainUssMiB', 'main USS'],
  ['mainDirtyMiB', 'main dirty'],
]) {
  console.log(`  ${name.padEnd(10)} ${ofMedians(key)}   per round ${spread(ratios(key), 3)}`);
}
