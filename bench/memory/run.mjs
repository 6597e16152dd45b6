// Private memory (USS: private clean + private dirty pages) of the program's
// whole process tree while it dictates: at start (signed in, nothing dictated),
// after 1, 30, 100, 250, 500, 750 and N dictations through the desktop
// dictation harness, printed per process and as ratios against the figure
// after the first dictation. The account's weekly word limit is raised once
// first, so that every dictation of a long run is one the service takes.
//
// Each dictation is held for --clip-ms (600 unless told) from the moment the
// pill's recorder starts, then released; the next one starts once the pill
// has hidden itself again. The time a dictation took (clearing the field to
// the pill hidden) is printed as it goes, so a long run's length can be told
// ahead.
//
//   bench/memory/run.sh [N] [--no-gc] [--clip-ms=600] [--engine-flags='...']
//                                      (starts its own display; not part of CI)
//   bench/memory/run.sh history [N] [--no-gc]   opening History instead (history.mjs)
//
// The pages' engine collects garbage before each reading (readings.mjs says
// why); --no-gc reads without. With SMAPS_DIR set, each process's memory map
// at each checkpoint is kept there (COUNT-KIND-PID.txt), so that two of them
// can be compared mapping by mapping.
import { readFileSync } from 'node:fs';
import { Dictation, DEFAULT_SHORTCUT, STANDIN_TEXT, standin } from '../../tests/e2e/dictation/harness.mjs';
import { loadText, spread } from '../lib/stats.mjs';
import { engineFlags } from '../lib/args.mjs';
import { sleep } from '../../tests/e2e/lib/cdp.mjs';
import { waitUntil } from '../../tests/e2e/lib/program.mjs';
import { keepMemoryMap, printReadings, readMemory } from './readings.mjs';

const args = process.argv.slice(2);
const total = Number(args.find((a) => /^\d+$/.test(a)) ?? 100);
const collect = !args.includes('--no-gc');
const flags = engineFlags(args);
const clipMs = Number(args.find((a) => a.startsWith('--clip-ms='))?.slice('--clip-ms='.length) ?? 600);
const checkpoints = [...new Set([0, 1, 30, 100, 250, 500, 750, total].filter((n) => n <= total))];
const EMAIL = 'bench@example.com';
const countWords = (text) => text.split(/\s+/).filter(Boolean).length;

const d = new Dictation();
const readings = [];
let failed = 0;
let wordsCounted;
const measure = async (count) => {
  const reading = await readMemory(d.program.pid, [d.main, d.pill], count, { collect, readings });
  for (const { pid, kind } of reading.rows) keepMemoryMap(pid, `${count}-${kind.replace(/\W+/g, '_')}-${pid}`);
};
const seconds = [];

// Counts the pill's recorder starts, so a hold lasts from the moment the
// microphone records rather than from the key press: under load the
// microphone can take longer to open than a fixed hold would allow for.
const COUNT_RECORDER_STARTS = `(() => {
  if (window.__recorderStarts !== undefined) return true;
  window.__recorderStarts = 0;
  const start = MediaRecorder.prototype.start;
  MediaRecorder.prototype.start = function (...args) {
    window.__recorderStarts++;
    return start.apply(this, args);
  };
  return true;
})()`;

async function dictate() {
  const starts = await d.pill.evaluate('window.__recorderStarts');
  d.keydown(DEFAULT_SHORTCUT);
  try {
    await d.pill.waitFor(`window.__recorderStarts > ${starts}`, 15000);
    await sleep(clipMs);
  } finally {
    d.keyup(DEFAULT_SHORTCUT);
  }
}

try {
  await d.start({ engineFlags: flags });
  await d.signIn(EMAIL, 'correct horse battery');
  // Room for every dictation of the run and more: the limit is not what is measured.
  await standin.usage(EMAIL, { word_limit: 10 * total + 2000 });
  await d.pill.evaluate(COUNT_RECORDER_STARTS);
  // The program's own late start-up work, the update check 10 s after start,
  // loads the network libraries (some 4 MiB): done before the first reading,
  // so that the readings hold what dictations keep.
  await waitUntil(() => readFileSync(`/proc/${d.program.pid}/maps`, 'utf8').includes('libcurl'), 'the update check', 60000);
  await measure(0);
  for (let i = 1; i <= total; i++) {
    const began = Date.now();
    await d.clearTyped();
    try {
      await dictate();
      await d.waitForTyped(STANDIN_TEXT);
    } catch {
      // Counted, not fatal: the memory a dictation costs is spent either way.
      failed++;
    }
    await d.waitForPillHidden(10000);
    seconds.push((Date.now() - began) / 1000);
    // The harness logs every text the pill shows inside the pill's page;
    // kept for a whole run, that log alone would grow the pill's renderer.
    await d.clearPillLog();
    if (checkpoints.includes(i)) {
      process.stderr.write(`after ${i}: ${spread(seconds.slice(-100), 2)} s a dictation (last 100); load ${loadText()}\n`);
      await measure(i);
    }
  }
  ({ words_used: wordsCounted } = await standin.usage(EMAIL, {}));
} finally {
  await d.stop();
}

console.log(`USS of the process tree (MiB), ${total} dictations held ${clipMs} ms from the recorder's start${collect ? ', garbage collected before each reading' : ', garbage not collected before the readings'}${flags ? `, engine flags ${flags}` : ''}; load average ${loadText()}; dictations whose text did not arrive: ${failed}; words the service counted: ${wordsCounted} (${countWords(STANDIN_TEXT)} a dictation)`);
console.log(`seconds a dictation, clearing the field to pill hidden: ${spread(seconds, 2)}`);
printReadings(readings, 'dictations', 1);
