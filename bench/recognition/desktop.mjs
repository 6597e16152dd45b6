// Release -> text in the target for a spoken sentence of about 3 s (festival,
// the fake microphone of the dictation suite), through the local service's
// recogniser and, beside it, with the fixed transcript (no recognition).
// Rounds alternate the two, so a busy machine weighs on both alike.
//
//   bench/recognition/run.sh [N]    (its own display and network namespace;
//                                    not part of CI)
import { Dictation, DEFAULT_SHORTCUT, STANDIN_TEXT, standin } from '../../tests/e2e/dictation/harness.mjs';
import { SENTENCE, wordErrors } from '../../tests/e2e/lib/speech.mjs';

const runs = Number(process.argv[2] ?? 10);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const d = new Dictation();
const times = { recognised: [], fixed: [] };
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
    if (recognised) errors.push(wordErrors(d.typed(), SENTENCE));
    process.stderr.write(`run ${i + 1}/${2 * runs}: ${recognised ? 'recognised' : 'fixed    '} ${took} ms ${JSON.stringify(d.typed())}\n`);
    await d.waitForPillHidden(10000);
    await sleep(300);
  }
} finally {
  await d.stop();
}

const fmt = (x) => `${x.toFixed(0).padStart(6)} ms`;
console.log(`release -> text in the target, medians of ${runs} runs each:`);
console.log(`  local recogniser       ${fmt(median(times.recognised))}   (words wrong per run: ${errors.join(' ')})`);
console.log(`  fixed transcript       ${fmt(median(times.fixed))}`);
console.log(`  recognition adds       ${fmt(median(times.recognised) - median(times.fixed))}`);
