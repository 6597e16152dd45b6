// Runs of a program: milliseconds from spawn to the main page's load event
// (read from the page over the remote debugging port), then the PSS and the
// USS (private memory) of the whole process tree once the pages have settled,
// and the screen the main page shows (both programs must show the same).
// One warm-up run of each program first (not counted), then the rounds, each
// running both programs, which one first alternating from round to round;
// min, median and max of each figure and of the per-round ratios, and the
// load average before and after.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { connectPage, sleep } from '../../tests/e2e/lib/cdp.mjs';
import { freePort, makeHome, removeHome, programEnv } from '../../tests/e2e/lib/program.mjs';
import { loadText, median, spread } from '../lib/stats.mjs';

function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      /* gone */
    }
  }
  return out;
}

function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}

// PSS and USS (private clean + private dirty) of one process, in KiB.
function memoryKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, uss: 0 };
  }
}

export async function measure(command, args, { settleMs = 3000 } = {}) {
  const dirs = makeHome();
  const port = await freePort();
  const started = Date.now();
  const child = spawn(command, args, { env: programEnv(dirs, port), stdio: 'ignore' });
  try {
    const page = await connectPage(port, /\/index\.html/, { waitLoaded: false, timeoutMs: 30000 });
    const loadEnd = await page.waitFor('performance.timing.loadEventEnd > 0 && performance.timing.loadEventEnd', 30000);
    const startupMs = loadEnd - started;
    await sleep(settleMs);
    const pids = tree(child.pid);
    const mem = pids.map(memoryKiB).reduce((a, m) => ({ pss: a.pss + m.pss, uss: a.uss + m.uss }), { pss: 0, uss: 0 });
    const screen = await page.evaluate(SCREEN);
    page.close();
    return { startupMs, pssMiB: mem.pss / 1024, ussMiB: mem.uss / 1024, processes: pids.length, screen };
  } finally {
    child.kill('SIGKILL');
    await new Promise((ok) => (child.exitCode !== null ? ok() : child.on('exit', ok)));
    removeHome(dirs);
  }
}

// What the main page shows: its headings and form fields.
const SCREEN = `[...document.querySelectorAll('h1, h2, input, button')]
  .map((e) => e.tagName.toLowerCase() + (e.type ? '[' + e.type + ']' : '') + (e.textContent.trim() ? ' ' + JSON.stringify(e.textContent.trim()) : ''))
  .join(', ')`;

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
  console.log(`${''.padEnd(7)} processes: ${spread(rs.map((r) => r.processes))}`);
}
const ratios = (key) => results.program.map((r, i) => r[key] / results.bare[i][key]);
const ofMedians = (key) => (median(results.program.map((r) => r[key])) / median(results.bare.map((r) => r[key]))).toFixed(2);
console.log('ratio program/bare, of the medians and per round:');
for (const [key, name] of [['startupMs', 'start-up'], ['ussMiB', 'USS'], ['pssMiB', 'PSS']]) {
  console.log(`  ${name.padEnd(8)} ${ofMedians(key)}   per round ${spread(ratios(key), 2)}`);
}
