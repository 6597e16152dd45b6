// Private memory of the program's process tree while History is opened again
// and again: 50 dictations with kept recordings in the account (sent to the
// service directly), then N rounds of History tab → Record tab in the main
// window, each waiting until the list shows every entry; readings after 0,
// 10, 50, 100, 200, 500 and N opens, printed per process with ratios against the
// reading after 10 opens.
//
//   bench/memory/run.sh history [N] [--no-gc]   (default 200; starts its own display)
//
// The pages' engine collects garbage before each reading (readings.mjs says
// why); --no-gc reads without.
import { Dictation, STANDIN_TEXT, standin } from '../../tests/e2e/dictation/harness.mjs';
import { loadText } from '../lib/stats.mjs';
import { engineFlags } from '../lib/args.mjs';
import { addEntries } from './entries.mjs';
import { printReadings, readMemory } from './readings.mjs';

const args = process.argv.slice(2);
const total = Number(args.find((a) => /^\d+$/.test(a)) ?? 200);
const collect = !args.includes('--no-gc');
const checkpoints = [...new Set([0, 10, 50, 100, 200, 500, total].filter((n) => n <= total))];
const ENTRIES = 50;
const EMAIL = 'history@example.com';
const PASSWORD = 'correct horse battery';

// Clicks a tab by its label and waits for what it shows.
const tab = (label, shown) => `(async () => {
  const button = [...document.querySelectorAll('nav.tabs button')].find((b) => b.textContent === ${JSON.stringify(label)});
  button.click();
  const deadline = Date.now() + 15000;
  while (!(${shown})) {
    if (Date.now() > deadline) throw new Error('${label} did not show');
    await new Promise((r) => setTimeout(r, 10));
  }
  return true;
})()`;
const HISTORY_SHOWN = `document.querySelectorAll('section.history li').length === ${ENTRIES}`;
const RECORD_SHOWN = `!!document.querySelector('section.record')`;

const d = new Dictation();
const readings = [];
const measure = (count) => readMemory(d.program.pid, [d.main, d.pill], count, { collect, readings });
// The main page's own counts at each reading: documents, nodes and script
// event listeners the engine holds (also those no longer in the document),
// and its script heap.
const counts = [];
async function countPage(opens) {
  const dom = await d.main.send('Memory.getDOMCounters');
  const { usedSize } = await d.main.send('Runtime.getHeapUsage');
  counts.push({ opens, ...dom, heapMiB: (usedSize / 1048576).toFixed(1) });
}
try {
  await d.start({ engineFlags: engineFlags(args) });
  const { access_token: token } = await standin.account(EMAIL, PASSWORD);
  await addEntries(token, ENTRIES);
  await d.signIn(EMAIL, PASSWORD);
  await d.main.waitFor(RECORD_SHOWN);
  await measure(0);
  await countPage(0);
  for (let i = 1; i <= total; i++) {
    await d.main.evaluate(tab('History', HISTORY_SHOWN));
    await d.main.evaluate(tab('Record', RECORD_SHOWN));
    if (checkpoints.includes(i)) {
      await measure(i);
      await countPage(i);
    }
  }
} finally {
  await d.stop();
}

console.log(`USS of the process tree (MiB), History opened ${total} times with ${ENTRIES} entries (${STANDIN_TEXT.length}-character texts, each with a recording)${collect ? ', garbage collected before each reading' : ', garbage not collected before the readings'}; load average ${loadText()}`);
console.log('main page: opens | documents | nodes | script event listeners | script heap (MiB)');
for (const c of counts) console.log([c.opens, c.documents, c.nodes, c.jsEventListeners, c.heapMiB].join(' | '));
printReadings(readings, 'opens', 10);
