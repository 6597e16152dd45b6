// Timing of the dictation road on the desktop setup of the dictation suite:
// N held dictations into the target application, and min / median / max of
//   press -> pill window mapped by the X server (read by maps.c), press ->
//   pill page visible (its visibility event, which comes before the map),
//   press -> recording started,
//   service answer -> Ctrl+V received by the target, the whole paste
// beside the paste's mandated 400 ms (450 ms when the focus had to move).
// N runs keep the focus on the target; N more move it to the main window
// while recording, so the paste has to bring the target back first.
//
//   bench/dictation/run.sh [N] [--engine-flags='...']   (starts its own display; not part of CI)
import { Dictation, STANDIN_TEXT, xdotool } from '../../tests/e2e/dictation/harness.mjs';
import { findWindows } from '../../tests/e2e/lib/program.mjs';
import { readFileSync, existsSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { engineFlags } from '../lib/args.mjs';

const args = process.argv.slice(2);
const runs = Number(args.find((a) => /^\d+$/.test(a)) ?? 10);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The key tool runs for the whole bench; each press answers with the time the
// X server had it, so the press time is the press and not a tool's start-up.
const SHORTCUT_KEYS = 'Control_L Shift_L space';
const SHORTCUT_UP = 'space Shift_L Control_L';
function keyTool() {
  const child = spawn(process.env.BENCH_KEYS ?? 'bench-keys', [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(line));
  const next = () => new Promise((resolve) => waiting.push(resolve));
  const ready = next();
  const send = async (command) => {
    const answer = next();
    child.stdin.write(`${command}\n`);
    const line = await answer;
    const at = Number(line);
    if (!Number.isFinite(at)) throw new Error(`key tool: ${line}`);
    return at;
  };
  return {
    ready,
    down: () => send(`down ${SHORTCUT_KEYS}`),
    up: () => send(`up ${SHORTCUT_UP}`),
    end: () => child.stdin.end(),
  };
}

// The X server's maps of the pill window, as the map tool reads them.
function mapWatcher(window) {
  const child = spawn(process.env.BENCH_MAPS ?? 'bench-maps', [String(window)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const maps = [];
  let ready;
  const started = new Promise((resolve) => (ready = resolve));
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (line === 'ready') return ready();
    const [kind, at] = line.split(' ');
    if (kind === 'map') maps.push(Number(at));
  });
  return { started, firstAfter: (t) => maps.find((at) => at >= t), end: () => child.kill() };
}

// Marks in the pill page: recorder start and service answer. The shell's
// bridge is frozen, so the paste call is timed from the service answer (the
// controller invokes paste_text at once) to "Inserted ✓" (rendered as soon as
// the paste has answered).
const MARKS = `(() => {
  if (window.__bench) return true;
  const marks = (window.__bench = []);
  const mark = (kind) => marks.push({ kind, at: performance.timeOrigin + performance.now() });
  const start = MediaRecorder.prototype.start;
  MediaRecorder.prototype.start = function (...args) { mark('recording'); return start.apply(this, args); };
  const fetch = window.fetch;
  window.fetch = async (...args) => {
    const res = await fetch(...args);
    if (String(args[0]).includes('/v1/transcribe')) mark('answer');
    return res;
  };
  return true;
})()`;

const presser = keyTool();
let watcher;
const d = new Dictation();
const rows = { mapped: [], shown: [], recording: [], answerToKey: [], paste: [], movedPaste: [] };
try {
  await presser.ready;
  await d.start({ keyTimes: true, engineFlags: engineFlags(args) });
  await d.signIn('bench@example.com', 'correct horse battery');
  await d.pill.evaluate(MARKS);
  const { pill } = await findWindows(d.program.pid);
  if (!pill) throw new Error('the pill window was not found');
  watcher = mapWatcher(pill.id);
  await watcher.started;
  const mainWindow = await d.waitForWindow('Solvari');
  for (let i = 0; i < 2 * runs; i++) {
    const moved = i >= runs;
    await d.clearTyped();
    await d.clearPillLog();
    await d.pill.evaluate('(window.__bench.length = 0, true)');
    const keysBefore = existsSync(d.keyTimes) ? readFileSync(d.keyTimes, 'utf8').split('\n').filter(Boolean).length : 0;
    const pressed = await presser.down();
    if (moved) {
      await sleep(500);
      xdotool('windowactivate', mainWindow);
      await sleep(1000);
    } else {
      await sleep(1500);
    }
    await presser.up();
    await d.waitForTyped(STANDIN_TEXT);
    await d.waitForPillHidden(5000);
    const marks = await d.pill.evaluate('window.__bench');
    const at = (kind) => marks.find((m) => m.kind === kind)?.at;
    const shown = (await d.pillLog()).find((e) => e.visible === true)?.at;
    // The V of Ctrl+V: the first key press after the clearing keys of this run.
    const keys = readFileSync(d.keyTimes, 'utf8').split('\n').filter(Boolean).slice(keysBefore);
    const vAt = keys.map((l) => l.split(' ')).find(([, key]) => key === '56')?.[0];
    const inserted = (await d.pillLog()).find((e) => e.text === 'Inserted \u2713')?.at;
    if (moved) {
      rows.movedPaste.push(inserted - at('answer'));
    } else {
      const mapped = watcher.firstAfter(pressed);
      if (mapped === undefined) throw new Error(`run ${i + 1}: the pill window was not mapped`);
      rows.mapped.push(mapped - pressed);
      rows.shown.push(shown - pressed);
      rows.recording.push(at('recording') - pressed);
      rows.answerToKey.push(Number(vAt) - at('answer'));
      rows.paste.push(inserted - at('answer'));
    }
    process.stderr.write(`run ${i + 1}/${2 * runs}\n`);
    await sleep(300);
  }
} finally {
  presser.end();
  watcher?.end();
  await d.stop();
}

const ms = (x) => `${x.toFixed(0).padStart(5)}`;
const spread = (xs) => `${ms(Math.min(...xs))} ${ms(median(xs))} ${ms(Math.max(...xs))} ms  (n=${xs.length})`;
const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`dictation timings, min / median / max; load average ${load}`);
console.log(`  press -> pill mapped (X server)     ${spread(rows.mapped)}   goal: median 30 ms`);
console.log(`  press -> pill page visible          ${spread(rows.shown)}   (the page's visibility event)`);
console.log(`  press -> recording started          ${spread(rows.recording)}`);
console.log(`  service answer -> Ctrl+V in target  ${spread(rows.answerToKey)}`);
console.log(`  whole paste (answer -> Inserted ✓)  ${spread(rows.paste)}   mandated: 400 ms (focus already on the target)`);
console.log(`  whole paste, focus moved back       ${spread(rows.movedPaste)}   mandated: 450 ms (400 ms + 50 ms focus pause)`);
