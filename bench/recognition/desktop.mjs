// Release -> text in the target for a spoken sentence of about 3 s (festival,
// the fake microphone of the dictation suite), through the local service's
// recogniser and, beside it, with the fixed transcript (no recognition).
// Rounds alternate the two, so a busy machine weighs on both alike.
//
//   node bench/recognition/desktop.mjs N   (bench/recognition/run.sh gives it a
//                                          display and a network namespace)
import { Dictation, DEFAULT_SHORTCUT, STANDIN_TEXT, standin } from '../../tests/e2e/dictation/harness.mjs';
import { SENTENCE, wordErrors } from '../../tests/e2e/lib/speech.mjs';
import { loadRange, loadText, median, spread } from '../lib/stats.mjs';
import { loadavg } from 'node:os';

const runs = Number(process.argv[2] ?? 10);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const d = new Dictation();
const times = { recognised: [], fixed: [] };
const loads = [];
const loadBefore = loadText();
const errors = [];
try {
  await d.start();
  await d.signIn('bench@example.com', 'correct horse battery');
  for (let i = 0; i < 2 * runs; i++) {
    const recognised = i % 2 === 1;
    await standin.transcript(recognised ? null : STANDIN_TEXT);
    await d.clearTyped();
    await d.clearPillLog();
    // The microphone's clip: 0.3 s of silence, the sentence, 0.5 s of silence.
    d.keydown(DEFAULT_SHORTCUT);
    await sleep(4000);
    d.keyup(DEFAULT_SHORTCUT);
    const released = Date.now();
    const deadline = released + 60000;
    while (d.typed() === '' && Date.now() < deadline) await sleep(5);
    const took = Date.now() - released;
    if (d.typed() === '') throw new Error(`run ${i + 1}: nothing typed within 60 s`);
    times[recognised ? 'recognised' : 'fixed'].push(took);
    loads.push(loadavg()[0]);
    if (recognised) errors.push(wordErrors(d.typed(), SENTENCE));
    process.stderr.write(`run ${i + 1}/${2 * runs}: ${recognised ? 'recognised' : 'fixed    '} ${took} ms ${JSON.stringify(d.typed())}\n`);
    await d.waitForPillHidden(10000);
    await sleep(300);
  }
} finally {
  await d.stop();
}

console.log(`release -> text in the target through the program, ${runs} runs of each, alternating; load average (1, 5, 15 min) before: ${loadBefore}, after: ${loadText()}`);
console.log(`  local recogniser   ${spread(times.recognised)} ms   words wrong ${spread(errors)}   ${loadRange(loads)}`);
console.log(`  fixed transcript   ${spread(times.fixed)} ms`);
console.log(`  recognition adds   ${(median(times.recognised) - median(times.fixed)).toFixed(0)} ms (difference of the medians)`);
