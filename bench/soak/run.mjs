// N pastes into the GTK editor (mousepad), cycling a text, an image and an
// empty clipboard before each; prints arrived N/N, restored N/N and the
// failures reported as success.
//
//   bench/soak/run.sh [N]      (default 500; starts its own display)
import { Dictation } from '../../tests/e2e/dictation/harness.mjs';
import { makeApps } from '../../tests/e2e/realapps/apps.mjs';
import { soak } from '../../tests/e2e/realapps/soak.mjs';

const count = Number(process.argv[2] ?? 500);
const d = new Dictation();
let editor;
let status = 1;
try {
  await d.start();
  await d.signIn('soak@example.com', 'correct horse battery');
  await d.closeMainWindow();
  editor = makeApps(d.dir).mousepad;
  await editor.start();
  const started = Date.now();
  const r = await soak(d, editor, {
    count,
    onProgress: (n) => n % 50 === 0 && console.error(`${n}/${count} pastes, ${Math.round((Date.now() - started) / 1000)} s`),
  });
  const rejected = r.answers.filter((a) => a !== 'pasted');
  console.log(`arrived ${r.arrived}/${count}`);
  console.log(`restored ${r.restored}/${count}`);
  console.log(`failures reported as success ${r.failuresAsSuccess}`);
  if (rejected.length) console.log(`answered with an error: ${rejected.length} (${[...new Set(rejected)].join('; ')})`);
  status = r.arrived === count && r.restored === count && r.failuresAsSuccess === 0 ? 0 : 1;
} catch (e) {
  console.error(e);
} finally {
  editor?.stop();
  await d.stop();
}
process.exit(status);
