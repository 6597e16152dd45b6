// N pastes into the GTK editor (mousepad), cycling a text, an image and an
// empty clipboard before each; prints arrived N/N, restored N/N and the
// failures reported as success. With --manager a clipboard manager takes
// every new text meanwhile (tests/platform/clipboard_manager); with
// --nowhere the pastes go to a window that takes no text (xmessage), and it
// prints how many left their text on the clipboard and how many were
// answered "pasted" all the same.
//
//   bench/soak/run.sh [N] [--manager] [--nowhere]   (default 500; starts its own display)
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { Dictation, programPath } from '../../tests/e2e/dictation/harness.mjs';
import { makeApps } from '../../tests/e2e/realapps/apps.mjs';
import { soak, soakNowhere } from '../../tests/e2e/realapps/soak.mjs';

const args = process.argv.slice(2);
const count = Number(args.find((a) => /^\d+$/.test(a)) ?? 500);
const withManager = args.includes('--manager');
const nowhere = args.includes('--nowhere');

// The manager, once it has said it listens; its lines count its takes.
function startManager() {
  const child = spawn(join(dirname(dirname(programPath)), 'tests/platform/clipboard_manager'), [], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let takes = 0;
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`clipboard manager ended with ${code}`)));
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line === 'ready') resolve({ takes: () => takes, stop: () => child.stdin.end() });
      else takes++;
    });
  });
}

const d = new Dictation();
let app;
let manager;
let status = 1;
try {
  await d.start();
  await d.signIn('soak@example.com', 'correct horse battery');
  await d.closeMainWindow();
  const apps = makeApps(d.dir);
  app = nowhere ? apps.xmessage : apps.mousepad;
  await app.start();
  if (withManager) manager = await startManager();
  const started = Date.now();
  const onProgress = (n) => n % 50 === 0 && console.error(`${n}/${count} pastes, ${Math.round((Date.now() - started) / 1000)} s`);
  console.log(`${count} pastes into ${app.name}${withManager ? ', a clipboard manager taking every new text' : ''}`);
  let r;
  if (nowhere) {
    r = await soakNowhere(d, app, { count, onProgress });
    console.log(`kept on the clipboard ${r.kept}/${count}`);
    console.log(`failures reported as success ${r.failuresAsSuccess}/${count}`);
    status = r.kept === count && r.failuresAsSuccess === 0 ? 0 : 1;
  } else {
    r = await soak(d, app, { count, onProgress });
    console.log(`arrived ${r.arrived}/${count}`);
    console.log(`restored ${r.restored}/${count}`);
    console.log(`failures reported as success ${r.failuresAsSuccess}/${count}`);
    const rejected = r.answers.filter((a) => a !== 'pasted');
    if (rejected.length) console.log(`answered with an error: ${rejected.length} (${[...new Set(rejected)].join('; ')})`);
    status = r.arrived === count && r.restored === count && r.failuresAsSuccess === 0 ? 0 : 1;
  }
  if (manager) console.log(`the manager took ${manager.takes()} texts`);
} catch (e) {
  console.error(e);
} finally {
  manager?.stop();
  app?.stop();
  await d.stop();
}
process.exit(status);
