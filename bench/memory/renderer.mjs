// What grows the main page's renderer: one kind of step repeated N times in
// the main window of the built program (50 entries with recordings in the
// account, as in history.mjs), with the renderer's private dirty memory read
// after 0, 10, 50, 100, 250, 500, 1000, 2000 and N steps, garbage collected first. Each mode holds
// one suspect, so two runs side by side tell which one keeps memory:
//
//   tabs        History tab, then Record tab (what history.mjs does)
//   dictionary  Dictionary tab, then Record tab (no list, no recordings)
//   hidden      all three screens kept in the page and only shown in turn
//               (nothing is mounted or fetched after the first showing)
//   fetch       the four requests of one History + Record showing, no change on screen
//   fetch-...   the same four requests each changed in one way: noauth (no
//               Authorization header, so no pre-flight), nostore, keepalive,
//               signal (a new AbortController each), unread (body left
//               unread), cancel (body cancelled), cleartimings (request
//               timings cleared each round), notimings (none kept at all),
//               default (the engine's buffer of 250 timings), onfull (that
//               buffer cleared each time it fills)
//   history-dictionary  History tab, then Dictionary tab (Record never shown)
//   dom         50 list rows made from markup, added to the page and removed
//   forms       three selects (4, 100 and 8 options) and three checkboxes made
//               from markup, added to the page and removed
//   names       60 language-name lookups, each a new lookup object
//   names-kept  60 language-name lookups through one lookup object
//   upload      one dictation's upload as the pill sends it (a clip in a form,
//               the answer read), with no microphone and no window shown
//   bridge      one call to the shell over the page bridge
//   idle        nothing but this bench's own evaluation round trip
//
// With --pill the steps run in the pill's page and its renderer is read
// instead (the modes that need the main window's screens do not apply).
// With --plain the page's shadows, filters, transitions and background
// images are turned off first (paint effects as suspects). With --pressure
// the engine is told of critical memory pressure before each reading, so
// that what its caches give back then is told from what stays.
//
//   bench/memory/run.sh renderer MODE [N] [--pill] [--plain] [--pressure] [--engine-flags='...']   (default 200)
//
// With SMAPS_DIR set, the renderer's memory map at each checkpoint is kept
// there (STEPS.txt), so that two of them can be compared mapping by mapping:
// the allocator's per-thread arenas lie at 64 MiB boundaries.
//
// Besides the totals it counts the renderer's 120 KiB anonymous mappings
// (the pages of the engine's garbage-collected object heap) and the dirty
// memory in mappings of about 2 MiB (its other allocators' blocks).
import { readFileSync } from 'node:fs';
import { Dictation, SERVICE_URL, standin } from '../../tests/e2e/dictation/harness.mjs';
import { treeMemory } from '../../tests/e2e/lib/memory.mjs';
import { sleep } from '../../tests/e2e/lib/cdp.mjs';
import { loadText, median } from '../lib/stats.mjs';
import { engineFlags } from '../lib/args.mjs';
import { addEntries } from './entries.mjs';
import { keepMemoryMap, printReadings } from './readings.mjs';

const args = process.argv.slice(2);
const mode = args.find((a) => /^[a-z-]+$/.test(a) && !a.startsWith('--')) ?? 'tabs';
const total = Number(args.find((a) => /^\d+$/.test(a)) ?? 200);
const plain = args.includes('--plain');
const inPill = args.includes('--pill');
const pressure = args.includes('--pressure');
const checkpoints = [...new Set([0, 10, 50, 100, 250, 500, 1000, 2000, total].filter((n) => n <= total))];
const ENTRIES = 50;
const EMAIL = 'renderer@example.com';
const PASSWORD = 'correct horse battery';

const until = (shown, what) => `(async () => {
  const deadline = Date.now() + 15000;
  while (!(${shown})) {
    if (Date.now() > deadline) throw new Error(${JSON.stringify(`${what} did not show`)});
    await new Promise((r) => setTimeout(r, 10));
  }
  return true;
})()`;
const tab = (label, shown) =>
  `([...document.querySelectorAll('nav.tabs button')].find((b) => b.textContent === ${JSON.stringify(label)}).click(), ${until(shown, label)})`;
const HISTORY_SHOWN = `document.querySelectorAll('section.history li').length === ${ENTRIES}`;
const RECORD_SHOWN = `!!document.querySelector('section.record')`;
const DICTIONARY_SHOWN = `!!document.querySelector('section.dictionary button.primary:not([disabled])')`;

const d = new Dictation();
let token;
const page = () => (inPill ? d.pill : d.main);
const inPage = (code) => page().evaluate(code);
// The screens once shown, kept in the page: their nodes are moved into
// holders of their own, and a step only changes which holder is shown.
let held = false;
async function showHeld(name) {
  if (!held) {
    held = true;
    for (const [label, shown, key] of [
      ['History', HISTORY_SHOWN, 'history'],
      ['Dictionary', DICTIONARY_SHOWN, 'dictionary'],
      ['Record', RECORD_SHOWN, 'record'],
    ]) {
      await inPage(tab(label, shown));
      await inPage(`(() => {
        const holder = document.createElement('div');
        holder.dataset.held = ${JSON.stringify(key)};
        holder.append(document.querySelector('main > section').cloneNode(true));
        document.body.append(holder);
        return true;
      })()`);
    }
  }
  await inPage(`(() => {
    for (const h of document.querySelectorAll('[data-held]')) h.hidden = h.dataset.held !== ${JSON.stringify(name)};
    return new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(true), 0)));
  })()`);
}
const requests = ['/v1/history?limit=50', '/v1/usage', '/v1/languages', '/v1/me/settings'];
// One round of the requests: `same` asks the page's own origin for its own
// document instead of the service; the other options are code put in place.
const fetchRound = ({ auth = true, same = false, init = '', read = 'await res.text();', before = '', after = '' } = {}) =>
  inPage(`(async () => {
    ${before}
    for (const path of ${JSON.stringify(requests)}) {
      const url = ${same} ? location.href : ${JSON.stringify(SERVICE_URL.origin)} + path;
      const res = await fetch(url, { ${init} ${auth && !same ? `headers: { Authorization: 'Bearer ${token}' },` : ''} });
      ${read}
    }
    ${after}
    return true;
  })()`);
// A section filled by `fill`, added to the main element for a frame and removed again.
const addAndRemove = (fill) =>
  inPage(`(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const section = document.createElement('section');
    ${fill}
    document.querySelector('main').append(section);
    await frame();
    section.remove();
    await frame();
    return true;
  })()`);
const steps = {
  tabs: async () => {
    await inPage(tab('History', HISTORY_SHOWN));
    await inPage(tab('Record', RECORD_SHOWN));
  },
  dictionary: async () => {
    await inPage(tab('Dictionary', DICTIONARY_SHOWN));
    await inPage(tab('Record', RECORD_SHOWN));
  },
  'history-dictionary': async () => {
    await inPage(tab('History', HISTORY_SHOWN));
    await inPage(tab('Dictionary', DICTIONARY_SHOWN));
  },
  hidden: async () => {
    await showHeld('history');
    await showHeld('record');
  },
  fetch: () => fetchRound(),
  // The same requests, each changed in one way the engine might keep something per request by.
  'fetch-noauth': () => fetchRound({ auth: false }),
  'fetch-nostore': () => fetchRound({ init: "cache: 'no-store'," }),
  'fetch-keepalive': () => fetchRound({ init: 'keepalive: true,' }),
  'fetch-signal': () => fetchRound({ init: 'signal: new AbortController().signal,' }),
  'fetch-unread': () => fetchRound({ read: '' }),
  'fetch-cancel': () => fetchRound({ read: 'await res.body.cancel();' }),
  'fetch-cleartimings': () => fetchRound({ after: 'performance.clearResourceTimings();' }),
  'fetch-notimings': () => fetchRound({ before: 'performance.setResourceTimingBufferSize(0);' }),
  // Timings kept in the default buffer and cleared whenever it fills.
  'fetch-onfull': () =>
    fetchRound({
      before: `if (!window.__benchOnFull) {
        window.__benchOnFull = true;
        performance.setResourceTimingBufferSize(250);
        performance.addEventListener('resourcetimingbufferfull', () => performance.clearResourceTimings());
      }`,
    }),
  // The default buffer, never cleared: the engine's own limit of 250.
  'fetch-default': () =>
    fetchRound({
      before: 'if (!window.__benchDefault) { window.__benchDefault = true; performance.setResourceTimingBufferSize(250); }',
    }),
  dom: () =>
    addAndRemove(`section.className = 'history';
      section.innerHTML = '<ul>' + Array.from({ length: ${ENTRIES} }, (_, i) =>
        '<li><div class="history-row"><button class="history-item">Entry ' + i + '<span class="meta">now</span></button></div></li>').join('') + '</ul>';`),
  forms: () =>
    addAndRemove(`const options = (n) => Array.from({ length: n }, (_, i) => '<option value="o' + i + '">Option ' + i + '</option>').join('');
      section.innerHTML = '<select>' + options(4) + '</select><select>' + options(100) + '</select><select>' + options(8) + '</select>' +
        '<label><input type="checkbox"> a</label><label><input type="checkbox"> b</label><label><input type="checkbox"> c</label>';`),
  names: () =>
    inPage(`(() => {
      let n = 0;
      for (let i = 0; i < 60; i++) n += new Intl.DisplayNames(['en'], { type: 'language' }).of('de').length;
      return n;
    })()`),
  'names-kept': () =>
    inPage(`(() => {
      window.__benchNames ??= new Intl.DisplayNames(['en'], { type: 'language' });
      let n = 0;
      for (let i = 0; i < 60; i++) n += window.__benchNames.of('de').length;
      return n;
    })()`),
  upload: () =>
    inPage(`(async () => {
      const form = new FormData();
      form.append('audio', new Blob([new Uint8Array(4096)], { type: 'audio/webm;codecs=opus' }), 'clip.webm');
      form.append('tone', 'neutral');
      const res = await fetch(${JSON.stringify(new URL('/v1/transcribe', SERVICE_URL).href)}, {
        method: 'POST', body: form, headers: { Authorization: 'Bearer ${token}' },
      });
      await res.text();
      return true;
    })()`),
  bridge: () => inPage(`window.__SOLVARI_BRIDGE__.invoke('plugin:autostart|is_enabled', {}).then(() => true)`),
  idle: () => inPage('true'),
};
if (!steps[mode]) throw new Error(`no mode ${mode}: one of ${Object.keys(steps).join(', ')}`);

// The page's renderer: the main page's is the largest renderer of the tree
// at the first reading, the pill's the smallest; later readings follow that
// process, since the pill's renderer may outgrow the main page's.
let rendererPid;
function pageRenderer(reading) {
  const renderers = reading.rows.filter((row) => row.kind === 'renderer').sort((a, b) => b.kib - a.kib);
  rendererPid ??= (inPill ? renderers.at(-1) : renderers[0]).pid;
  return renderers.find((row) => row.pid === rendererPid);
}

// Anonymous mappings of the renderer by size: count and dirty KiB.
function mappings(pid) {
  const out = { heapPages: 0, heapDirty: 0, blockDirty: 0 };
  let size = 0;
  let anonymous = false;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) {
      size = (parseInt(head[2], 16) - parseInt(head[1], 16)) / 1024;
      anonymous = head[3] === '';
      if (anonymous && size === 120) out.heapPages++;
      continue;
    }
    const dirty = line.match(/^Private_Dirty:\s+(\d+)/);
    if (!dirty || !anonymous) continue;
    if (size === 120) out.heapDirty += Number(dirty[1]);
    else if (size >= 1800 && size <= 2200) out.blockDirty += Number(dirty[1]);
  }
  return out;
}

const rows = [];
// The whole tree's readings, per process, for the table at the end.
const treeReadings = [];
const stepMs = [];
async function measure(steps) {
  await page().send('HeapProfiler.collectGarbage').catch(() => undefined);
  if (pressure) await page().send('Memory.simulatePressureNotification', { level: 'critical' });
  await sleep(3000);
  const reading = treeMemory(d.program.pid);
  const renderer = pageRenderer(reading);
  treeReadings.push({ count: steps, ...reading, spread: 0, dirtySpread: 0 });
  const dom = await page().send('Memory.getDOMCounters');
  keepMemoryMap(renderer.pid, String(steps));
  rows.push({ steps, tree: reading.kib, renderer: renderer.kib, dirty: renderer.dirty, nodes: dom.nodes, ...mappings(renderer.pid) });
  process.stderr.write(`${steps}: renderer ${(renderer.dirty / 1024).toFixed(1)} MiB dirty\n`);
}

try {
  await d.start({ engineFlags: engineFlags(args) });
  ({ access_token: token } = await standin.account(EMAIL, PASSWORD));
  await addEntries(token, ENTRIES);
  // Every upload of a long run is one the service takes.
  await standin.usage(EMAIL, { word_limit: 10 * total + 2000 });
  await d.signIn(EMAIL, PASSWORD);
  await d.main.waitFor(RECORD_SHOWN);
  if (plain) {
    await inPage(`(() => {
      const style = document.createElement('style');
      style.textContent = '*, *::before, *::after { filter: none !important; box-shadow: none !important; transition: none !important; background-image: none !important; }';
      document.head.append(style);
      return true;
    })()`);
  }
  await measure(0);
  for (let i = 1; i <= total; i++) {
    const began = performance.now();
    await steps[mode]();
    stepMs.push(performance.now() - began);
    if (checkpoints.includes(i)) await measure(i);
  }
} finally {
  await d.stop();
}

const mib = (kib) => (kib / 1024).toFixed(1);
const base = rows.find((r) => r.steps === 10) ?? rows[0];
console.log(`${inPill ? 'Pill' : 'Main'} renderer, mode ${mode}${plain ? ' (paint effects off)' : ''}, ${total} steps; load average ${loadText()}`);
console.log(`time of a step (ms): median ${median(stepMs).toFixed(1)}, max ${Math.max(...stepMs).toFixed(1)}`);
console.log('steps | tree USS | renderer USS | renderer dirty | growth since 10 (KiB/step) | nodes | heap pages | heap pages dirty | 2 MiB blocks dirty');
for (const r of rows) {
  const perStep = r.steps > base.steps ? ((r.dirty - base.dirty) / (r.steps - base.steps)).toFixed(1) : '';
  console.log([r.steps, mib(r.tree), mib(r.renderer), mib(r.dirty), perStep, r.nodes, r.heapPages, mib(r.heapDirty), mib(r.blockDirty)].join(' | '));
}
console.log('\nthe whole tree, one reading at each checkpoint (no spread):');
printReadings(treeReadings, 'steps', 10);
