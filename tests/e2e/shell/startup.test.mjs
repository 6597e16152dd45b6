// Start-up and exit: failures end with 101 and a message on standard error, a
// missing notification area is waited for, two racing first launches give one
// instance, storage outlives a run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  Program, makeHome, removeHome, runToEnd, freePort, programEnv, programPath, findWindows, findTrayIcon, waitUntil, sh,
  isShown, quitFromTray,
} from '../lib/program.mjs';
import { connectPage, sleep } from '../lib/cdp.mjs';
import { treeMemory } from '../lib/memory.mjs';

test('without a display start-up fails with 101 and says why on standard error', async () => {
  const dirs = makeHome();
  for (const display of ['', ':987']) {
    const result = await runToEnd(dirs, { env: { DISPLAY: display } });
    assert.equal(result.code, 101, `DISPLAY=${display}: ${result.stderr}`);
    assert.match(result.stderr, /error while building the application: cannot open the display/);
  }
  removeHome(dirs);
});

// Runs `body` with DISPLAY set to a bare X server of its own (no window
// manager, no notification area), so the tools the helpers run look there too.
async function onBareDisplay(body) {
  let n = 600 + Math.floor(Math.random() * 200);
  while (existsSync(`/tmp/.X${n}-lock`)) n++;
  const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1024x768x24', '-nolisten', 'tcp', '-noreset'], { stdio: 'ignore' });
  const saved = process.env.DISPLAY;
  process.env.DISPLAY = `:${n}`;
  try {
    await waitUntil(() => sh('xdpyinfo', []).then(() => true, () => false), 'bare X server');
    await body(`:${n}`);
  } finally {
    process.env.DISPLAY = saved;
    xvfb.kill();
  }
}

test('without a notification area the program runs on with main shown; its icon appears once a tray starts', async () => {
  await onBareDisplay(async (display) => {
    const dirs = makeHome();
    const program = await Program.start(dirs, { env: { DISPLAY: display } });
    let trayer;
    try {
      assert.equal(await isShown(program.windows.main.id), true, 'main is shown, so the program can be reached');
      await waitUntil(() => /the notification area is not available yet/.test(program.stderr), 'the wait for a tray is told');
      assert.equal(program.exited, false);
      trayer = spawn('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'pixel', '--width', '120',
        '--heighttype', 'pixel', '--height', '32', '--SetDockType', 'true', '--expand', 'false', '--transparent', 'false'],
      { stdio: 'ignore' });
      await findTrayIcon(program.pid, 20000);
      // Told once, and the icon's menu works: Quit ends the program with 0.
      assert.equal(program.stderr.match(/the notification area is not available yet/g).length, 1, program.stderr);
      assert.deepEqual(await quitFromTray(program), { code: 0, signal: null }, program.stderr);
    } finally {
      trayer?.kill();
      await program.stop();
      removeHome(dirs);
    }
  });
});

test('a start writes none of the engine\'s start-up report to standard error; QT_LOGGING_RULES brings it back', async () => {
  const dirs = makeHome();
  const dump = /qt\.webenginecontext|GL Type|:ERROR:|Sandboxing disabled/;
  // Nor what the toolkit and each page's script engine say of the drawing
  // mode and the interpreter the program chose (the toolkit's second line
  // ends in an empty one).
  const chosen = /Cannot create platform OpenGL context|No suitable graphics backend found|disabling flag --expose_wasm/;
  const quiet = await Program.start(dirs);
  try {
    assert.doesNotMatch(quiet.stderr, dump);
  } finally {
    await quiet.stop();
  }
  // Read once every process of the program has closed standard error.
  await waitUntil(() => quiet.child.stderr.readableEnded, 'standard error closed');
  assert.doesNotMatch(quiet.stderr, chosen);
  const asked = await Program.start(dirs, { env: { QT_LOGGING_RULES: 'qt.webenginecontext.info=true' } });
  try {
    await waitUntil(() => /qt\.webenginecontext:/.test(asked.stderr), 'the report asked for');
  } finally {
    await asked.stop();
    removeHome(dirs);
  }
});

test('an unusable instance folder fails start-up with 101 and says why', async () => {
  const dirs = makeHome();
  const file = join(dirs.root, 'not-a-folder');
  writeFileSync(file, '');
  for (const runtime of [join(dirs.root, 'missing', 'deeper'), file]) {
    const result = await runToEnd(dirs, { env: { XDG_RUNTIME_DIR: runtime } });
    assert.equal(result.code, 101, `XDG_RUNTIME_DIR=${runtime}: ${result.stderr}`);
    assert.match(result.stderr, /error while building the application: single-instance: cannot open the instance lock/);
  }
  removeHome(dirs);
});

// Without XDG_RUNTIME_DIR the usual folder sits in the shared temporary
// folder, where anyone may make that name first.
test('an instance folder taken by someone else gives way to a private one, and a second launch finds the first', async () => {
  const dirs = makeHome();
  const shared = join(dirs.root, `solvari-runtime-${process.getuid()}`);
  const target = join(dirs.root, 'theirs');
  mkdirSync(target, { mode: 0o777 });
  const env = { XDG_RUNTIME_DIR: '', TMPDIR: dirs.root };
  for (const take of [() => symlinkSync(target, shared), () => mkdirSync(shared, { mode: 0o755 })]) {
    rmSync(shared, { recursive: true, force: true });
    rmSync(join(dirs.XDG_DATA_HOME, 'io.solvari.app', 'instance-folder'), { force: true });
    take();
    const first = await Program.start(dirs, { env });
    try {
      const said = /refusing the instance folder .*solvari-runtime-\d+: (.*); using the private folder (\S+) instead/;
      await waitUntil(() => said.test(first.stderr), 'the first start says which folder it uses');
      const own = first.stderr.match(said)[2];
      assert.ok(own.startsWith(`${shared}-`), own);
      assert.equal(statSync(own).mode & 0o777, 0o700);
      assert.ok(existsSync(join(own, 'io.solvari.app.lock')), 'the lock lives in the private folder');
      assert.deepEqual(readdirSync(target), [], 'nothing went through the link');
      await first.main.evaluate('window.__kept = 7');
      const second = await runToEnd(dirs, { env });
      assert.equal(second.code, 0, second.stderr);
      assert.match(second.stderr, new RegExp(`using the private folder ${own} instead`));
      assert.equal(await first.main.evaluate('window.__kept'), 7, 'handed over to the first');
      assert.equal(first.exited, false);
    } finally {
      await first.stop();
    }
  }
  removeHome(dirs);
});

test('two racing first launches give one instance; the other exits 0 without a window', async () => {
  const dirs = makeHome();
  const ports = [await freePort(), await freePort()];
  const children = ports.map((port) =>
    spawn(programPath, [], { env: programEnv(dirs, port), stdio: ['ignore', 'ignore', 'pipe'] }));
  const exits = children.map((c) => new Promise((ok) => c.on('exit', (code) => ok({ pid: c.pid, code }))));
  const first = await Promise.race([...exits, sleep(30000).then(() => null)]);
  assert.ok(first, 'one of them ended');
  assert.equal(first.code, 0);
  const survivor = children.find((c) => c.pid !== first.pid);
  const windows = await waitUntil(async () => {
    const w = await findWindows(survivor.pid);
    return w.main && w.pill && w;
  }, 'the survivor has its windows');
  assert.equal(windows.main.mapState, 'IsViewable');
  assert.deepEqual(await findWindows(first.pid), {});
  await sleep(1000);
  assert.equal(survivor.exitCode, null, 'the survivor runs on');
  survivor.kill('SIGKILL');
  await Promise.all(exits);
  removeHome(dirs);
});

test('local storage outlives the run; Quit from the tray exits 0', async () => {
  const dirs = makeHome();
  const one = await Program.start(dirs);
  await one.main.evaluate(`localStorage.setItem('solvari.e2eKept', 'kept')`);
  assert.deepEqual(await quitFromTray(one), { code: 0, signal: null }, one.stderr);
  await one.stop();

  const two = await Program.start(dirs);
  assert.equal(await two.pill.evaluate(`localStorage.getItem('solvari.e2eKept')`), 'kept');
  assert.deepEqual(await quitFromTray(two), { code: 0, signal: null }, two.stderr);
  await two.stop();
  removeHome(dirs);
});

// Starts `command` and waits until both pages run the bridge; the child is returned running.
async function startAndReachPages(command, args, env, port) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  try {
    for (const page of [/\/index\.html/, /\/pill\.html/]) {
      const p = await connectPage(port, page, { timeoutMs: 30000 });
      await p.waitFor('window.__SOLVARI_BRIDGE__ !== undefined');
      p.close();
    }
  } catch (e) {
    child.kill('SIGKILL');
    throw new Error(`${e.message}\n${stderr}`);
  }
  return child;
}

async function end(child) {
  if (child.exitCode === null) {
    child.kill('SIGKILL');
    await new Promise((ok) => child.on('exit', ok));
  }
}

test('engine switches on the command line reach the engine', async () => {
  const dirs = makeHome();
  const port = await freePort();
  // No debugging port in the environment: only the switch can open it.
  const child = await startAndReachPages(programPath, [`--remote-debugging-port=${port}`], programEnv(dirs, 0), port);
  await end(child);
  removeHome(dirs);
});

// Both pages' script runs in the engine's interpreter alone (no compiled
// code, so no WebAssembly either), and each may still ask for a collection.
test('both pages run their script in the interpreter alone, with garbage collection on request', async () => {
  const dirs = makeHome();
  const program = await Program.start(dirs);
  try {
    for (const page of [program.main, program.pill])
      assert.deepEqual(await page.evaluate('[typeof gc, typeof WebAssembly]'), ['function', 'undefined']);
  } finally {
    await program.stop();
    removeHome(dirs);
  }
});

// The engine's processes start with the allocator's mmap threshold and its
// number of heap arenas fixed, so that a large block freed goes back to the
// system rather than raising the threshold, and a new thread takes no arena
// of its own; a setting the user made is theirs.
test('the engine\'s processes start with the allocator\'s mmap threshold and arenas fixed, unless the user set them', async () => {
  for (const [given, expected] of [
    [{}, { MALLOC_MMAP_THRESHOLD_: '131072', MALLOC_ARENA_MAX: '2' }],
    [{ MALLOC_MMAP_THRESHOLD_: '262144', MALLOC_ARENA_MAX: '4' }, { MALLOC_MMAP_THRESHOLD_: '262144', MALLOC_ARENA_MAX: '4' }],
  ]) {
    const dirs = makeHome();
    const program = await Program.start(dirs, { env: given });
    try {
      const engine = treeMemory(program.pid).rows.filter((row) => row.kind !== 'program');
      assert.ok(engine.some((row) => row.kind === 'renderer'), JSON.stringify(engine));
      for (const row of engine) {
        const environ = readFileSync(`/proc/${row.pid}/environ`, 'utf8').split('\0');
        for (const [name, value] of Object.entries(expected)) {
          assert.ok(environ.includes(`${name}=${value}`), `${row.kind} ${row.pid}: ${name}`);
        }
      }
    } finally {
      await program.stop();
      removeHome(dirs);
    }
  }
});

test('as root, the start-at-login entry starts the program with no sandbox setting of its own', { skip: process.getuid() !== 0 && 'needs root' }, async () => {
  const dirs = makeHome();
  const program = await Program.start(dirs);
  assert.deepEqual(await program.invoke(program.main, 'plugin:autostart|enable'), { ok: true, value: null });
  await program.stop();
  const entry = readFileSync(join(dirs.XDG_CONFIG_HOME, 'autostart', 'io.solvari.app.desktop'), 'utf8');
  const exec = /^Exec=(.*)$/m.exec(entry)[1];
  const command = exec.startsWith('"') ? exec.slice(1, exec.lastIndexOf('"')) : exec.split(' ')[0];
  assert.equal(exec, command.includes(' ') ? `"${command}"` : command, 'the entry runs the bare executable');
  const port = await freePort();
  const env = programEnv(dirs, port);
  delete env.QTWEBENGINE_DISABLE_SANDBOX;
  const child = await startAndReachPages(command, [], env, port);
  await end(child);
  removeHome(dirs);
});

// The engine maps the toolkit's network library, but the program's own start
// (the single-instance socket) leaves its pages untouched: it calls into none
// of its classes.
test('the program itself calls none of the toolkit\'s network classes', async () => {
  const imported = await sh('nm', ['-D', '-C', '--undefined-only', programPath]);
  const network = imported.split('\n').filter((line) => /\bQ(Local(Server|Socket)|AbstractSocket|Tcp|Udp|Network)\w*::/.test(line));
  assert.deepEqual(network, []);
});

// The X connections of a process: its sockets whose peer is an X server's.
async function xConnections(pid) {
  const rows = (await sh('ss', ['-x', '-a', '-n', '-p'])).split('\n').slice(1)
    .map((line) => line.trim().split(/\s+/)).filter((cells) => cells.length >= 8);
  const byInode = new Map(rows.map((cells) => [cells[5], cells]));
  return rows.filter((cells) => (cells[8] ?? '').includes(`pid=${pid},`) &&
    /\.X11-unix\/X\d/.test(byInode.get(cells[7])?.[4] ?? '')).length;
}

// Whether a process has a GL driver loaded: Mesa's drivers live in its dri
// folder, and its software driver runs threads of its own.
function glDriverLoaded(pid) {
  const maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
  const threads = readdirSync(`/proc/${pid}/task`).map((task) => {
    try {
      return readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
    } catch {
      return '';
    }
  });
  return { driver: /\/dri\/\S+\.so/.test(maps), rasterThreads: threads.some((name) => /^llvmpipe/.test(name)) };
}

// The windows are drawn with the processor, so no GL driver is loaded and
// the engine's GPU thread opens no X connection: the main process holds the
// toolkit's and the shortcut's (the foreground window is read over the
// toolkit's). A scene-graph backend named in the environment is used instead.
for (const [name, env, gl, connections] of [
  ['by default', {}, false, 2],
  ['with QSG_RHI_BACKEND=opengl', { QSG_RHI_BACKEND: 'opengl' }, true, 3],
]) {
  test(`${name} the main page loads with ${gl ? 'a' : 'no'} GL driver and ${connections} X connections in the main process`, async () => {
    const dirs = makeHome();
    const program = await Program.start(dirs, { env });
    try {
      await program.main.waitFor('document.readyState === "complete" && !!document.querySelector("h1")');
      assert.deepEqual(glDriverLoaded(program.pid), { driver: gl, rasterThreads: gl });
      assert.equal(await xConnections(program.pid), connections);
    } finally {
      await program.stop();
      removeHome(dirs);
    }
  });
}
