// Private memory (USS: private clean + private dirty pages) of the program's
// whole process tree while it dictates: at start (signed in, nothing dictated),
// after 1, 30, 100 and N dictations through the desktop dictation harness,
// printed per process and as ratios against the figure after the first
// dictation. The account's weekly word limit is raised first, so that every
// dictation of a long run is one the service takes.
//
//   bench/memory/run.sh [N] [--gc] [--engine-flags='...']
//                                      (starts its own display; not part of CI)
//   bench/memory/run.sh history [N] [--gc]   opening History instead (history.mjs)
//
// --gc has the pages' engine collect garbage before each reading, to tell
// memory that only waits for a collection from memory that is kept.
import { Dictation, DEFAULT_SHORTCUT, STANDIN_TEXT, standin } from '../../tests/e2e/dictation/harness.mjs';
import { loadText } from '../lib/stats.mjs';
import { printReadings, readMemory } from './readings.mjs';

const args = process.argv.slice(2);
const total = Number(args.find((a) => /^\d+$/.test(a)) ?? 100);
const collect = args.includes('--gc');
const engineFlags = args.find((a) => a.startsWith('--engine-flags='))?.slice('--engine-flags='.length) ?? '';
const checkpoints = [...new Set([0, 1, 30, 100, total].filter((n) => n <= total))];
const EMAIL = 'bench@example.com';
const countWords = (text) => text.split(/\s+/).filter(Boolean).length;

const d = new Dictation();
const readings = [];
let failed = 0;
let wordsCounted;
const measure = (count) => readMemory(d.program.pid, [d.main, d.pill], count, { collect, readings });

try {
  await d.start({ engineFlags });
  await d.signIn(EMAIL, 'correct horse battery');
  // Room for every dictation of the run and more: the limit is not what is measured.
  await standin.usage(EMAIL, { word_limit: 10 * total + 2000 });
  await measure(0);
  for (let i = 1; i <= total; i++) {
    await d.clearTyped();
    await d.hold(DEFAULT_SHORTCUT, 1200);
    try {
      await d.waitForTyped(STANDIN_TEXT);
    } catch {
      // Counted, not fatal: the memory a dictation costs is spent either way.
      failed++;
    }
    await d.waitForPillHidden(10000);
    if (checkpoints.includes(i)) await measure(i);
  }
  ({ words_used: wordsCounted } = await standin.usage(EMAIL, {}));
} finally {
  await d.stop();
}

console.log(`USS of the process tree (MiB), ${total} dictations${collect ? ', garbage collected before each reading' : ''}${engineFlags ? `, engine flags ${engineFlags}` : ''}; load average ${loadText()}; dictations whose text did not arrive: ${failed}; words the service counted: ${wordsCounted} (${countWords(STANDIN_TEXT)} a dictation)`);
printReadings(readings, 'dictations', 1);
