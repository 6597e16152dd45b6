// Quit from the tray while work on a worker still has to reach the UI
// thread: the program ends with 0 every time, never with a crash.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Program, makeHome, removeHome, quitFromTray } from '../lib/program.mjs';
import { sleep } from '../lib/cdp.mjs';

test('Quit from the tray during a paste ends the program with 0, ten times out of ten', async () => {
  const dirs = makeHome();
  const exits = [];
  try {
    for (let run = 0; run < 10; run++) {
      const program = await Program.start(dirs);
      try {
        // The paste holds the text on the clipboard for 400 ms before it puts
        // the old content back and answers; the quit lands at a different
        // moment of it in each run.
        exits.push(await quitFromTray(program, {
          meanwhile: async () => {
            program.invoke(program.pill, 'paste_text', { text: `paste ${run}` }).catch(() => undefined);
            await sleep(run * 45);
          },
        }));
        assert.deepEqual(exits.at(-1), { code: 0, signal: null }, `run ${run}: ${program.stderr}`);
      } finally {
        await program.stop();
      }
    }
  } finally {
    removeHome(dirs);
  }
  assert.equal(exits.length, 10);
});
