// One run of a program for the start-up bench: milliseconds from spawn to the
// main page's load event (read from the page over the remote debugging
// port), then, once the pages have settled, the PSS and the USS of the whole
// process tree and of the main process alone, the main process's threads,
// the screen the main page shows (both programs must show the same) and
// what the engine's renderers were started with.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { connectPage, sleep } from '../../tests/e2e/lib/cdp.mjs';
import { freePort, makeHome, removeHome, programEnv } from '../../tests/e2e/lib/program.mjs';

// The engine switches and allocator settings the program gives its engine
// processes (src/shell/desktop_shell.cpp), for the anchor that is to differ
// from the program only by the program's own code. Each run reports what its
// renderers were really started with (engineSetting), and measure.mjs stops
// when the two differ, so a change on either side cannot go unseen.
const PROGRAM_ENGINE = {
  QTWEBENGINE_CHROMIUM_FLAGS: '--js-flags=--expose-gc,--lite-mode --log-level=3 --use-fake-device-for-media-stream',
  MALLOC_MMAP_THRESHOLD_: '131072',
  MALLOC_ARENA_MAX: '2',
};

// The programs the benches compare: the program, the bare program as it
// starts by itself (its toolkit drawing with GL) and the bare program drawing
// with the processor and running its engine as the program does. Each is
// [command, args, env].
export const programs = (program, bare, dist) => ({
  program: [program, [], {}],
  bare: [bare, [dist], {}],
  'bare-cpu': [bare, [dist], { QT_QUICK_BACKEND: 'software', QT_XCB_GL_INTEGRATION: 'none', ...PROGRAM_ENGINE }],
});

// What the renderers of the tree are started with: the allocator settings
// of the engine's zygote, which forks them and whose environment
// they keep, and whether the main page has the collector the program's
// script engine switch (one switch, with lite mode) exposes.
async function engineSetting(pids, page) {
  const exposed = (await page.evaluate(`typeof gc === 'function'`)) ? 'script engine switches given' : 'no script engine switches';
  for (const pid of pids) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes('--type=zygote')) continue;
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      const setting = (name) => env.find((e) => e.startsWith(`${name}=`)) ?? `no ${name}`;
      return [exposed, ...Object.keys(PROGRAM_ENGINE).filter((name) => name.startsWith('MALLOC_')).map(setting)].join(', ');
    } catch {
      /* gone */
    }
  }
  return `${exposed}, no zygote`;
}
// One run of one of those programs.
export const measureProgram = ([command, args, env], options = {}) => measure(command, args, { ...options, env });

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

const field = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);

// PSS, USS (private clean + private dirty) and private dirty alone of one
// process, in KiB. Private dirty is the part that other processes mapping
// the same libraries do not move.
function memoryKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const dirty = field(text, 'Private_Dirty');
    return { pss: field(text, 'Pss'), uss: field(text, 'Private_Clean') + dirty, dirty };
  } catch {
    return { pss: 0, uss: 0, dirty: 0 };
  }
}

function threadCount(pid) {
  try {
    return Number(/^Threads:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// The main process's USS by mapping, in KiB: a library or file by its path,
// the heap, each thread's stack, and anonymous memory lumped together.
export function ussByMapping(pid) {
  const out = new Map();
  let name = '';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) {
      name = head[1] || '[anonymous]';
      continue;
    }
    const m = /^(Private_Clean|Private_Dirty):\s+(\d+) kB/.exec(line);
    if (m) out.set(name, (out.get(name) ?? 0) + Number(m[2]));
  }
  return out;
}

export function threadNames(pid) {
  const names = new Map();
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const comm = readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
      names.set(comm, (names.get(comm) ?? 0) + 1);
    } catch {
      /* ended */
    }
  }
  return names;
}

// `inspect(pid)`, when given, reads the main process before it is ended;
// `env` adds to the program's environment.
export async function measure(command, args, { settleMs = 3000, inspect, env = {} } = {}) {
  const dirs = makeHome();
  const port = await freePort();
  const started = Date.now();
  const child = spawn(command, args, { env: programEnv(dirs, port, env), stdio: 'ignore' });
  try {
    const page = await connectPage(port, /\/index\.html/, { waitLoaded: false, timeoutMs: 30000 });
    const loadEnd = await page.waitFor('performance.timing.loadEventEnd > 0 && performance.timing.loadEventEnd', 30000);
    const startupMs = loadEnd - started;
    await sleep(settleMs);
    const pids = tree(child.pid);
    const mem = pids.map(memoryKiB).reduce((a, m) => ({ pss: a.pss + m.pss, uss: a.uss + m.uss }), { pss: 0, uss: 0 });
    const main = memoryKiB(child.pid);
    const threads = threadCount(child.pid);
    const detail = inspect?.(child.pid);
    const screen = await page.evaluate(SCREEN);
    const engine = await engineSetting(pids, page);
    page.close();
    return {
      startupMs,
      pssMiB: mem.pss / 1024,
      ussMiB: mem.uss / 1024,
      mainUssMiB: main.uss / 1024,
      mainPssMiB: main.pss / 1024,
      mainDirtyMiB: main.dirty / 1024,
      threads,
      processes: pids.length,
      screen,
      engine,
      detail,
    };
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
