// One run of a program: milliseconds from spawn to the main page's load
// event (read from the page over the remote debugging port), then the PSS of
// the whole process tree once the pages have settled.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { connectPage, sleep } from '../../tests/e2e/lib/cdp.mjs';
import { freePort, makeHome, removeHome, programEnv } from '../../tests/e2e/lib/program.mjs';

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

function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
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
    page.close();
    const startupMs = loadEnd - started;
    await sleep(settleMs);
    const pids = tree(child.pid);
    const pss = pids.reduce((sum, pid) => sum + pssKiB(pid), 0);
    return { startupMs, pssMiB: pss / 1024, processes: pids.length };
  } finally {
    child.kill('SIGKILL');
    await new Promise((ok) => (child.exitCode !== null ? ok() : child.on('exit', ok)));
    removeHome(dirs);
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const [program, bare, dist, runs = '5'] = process.argv.slice(2);
const results = { program: [], bare: [] };
for (let i = 0; i < Number(runs); i++) {
  results.program.push(await measure(program, []));
  results.bare.push(await measure(bare, [dist]));
}
const summary = {};
for (const [name, rs] of Object.entries(results)) {
  summary[name] = {
    startupMs: median(rs.map((r) => r.startupMs)),
    pssMiB: Number(median(rs.map((r) => r.pssMiB)).toFixed(1)),
    processes: median(rs.map((r) => r.processes)),
  };
}
console.log(`runs: ${runs} each (median)`);
console.log(`program: start-up to main page loaded ${summary.program.startupMs} ms, PSS ${summary.program.pssMiB} MiB over ${summary.program.processes} processes`);
console.log(`bare:    start-up to main page loaded ${summary.bare.startupMs} ms, PSS ${summary.bare.pssMiB} MiB over ${summary.bare.processes} processes`);
console.log(`ratio program/bare: start-up ${(summary.program.startupMs / summary.bare.startupMs).toFixed(2)}, PSS ${(summary.program.pssMiB / summary.bare.pssMiB).toFixed(2)}`);
