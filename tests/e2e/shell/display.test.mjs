// The private X display every desktop suite runs on (scripts/lib/display.sh).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitUntil, sh } from '../lib/program.mjs';

const library = new URL('../../../scripts/lib/display.sh', import.meta.url).pathname;
const freeNumber = () => {
  let n = 800 + Math.floor(Math.random() * 150);
  while (existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)) n++;
  return n;
};

// A server that resets when its last client leaves turns away whoever
// connects during the reset: the window manager, right after the readiness
// check has disconnected.
test('the display\'s X server keeps its state when its last client leaves', async () => {
  const n = freeNumber();
  const xvfb = spawn('bash', ['-c', `source "${library}"; _display_xvfb ${n} 640x480x24`], { stdio: 'ignore' });
  const env = { ...process.env, DISPLAY: `:${n}` };
  const x = (cmd, args) => spawnSync(cmd, args, { env, encoding: 'utf8' });
  try {
    await waitUntil(() => x('xdpyinfo', []).status === 0, 'the X server');
    assert.equal(x('xprop', ['-root', '-f', '_SOLVARI_KEPT', '8s', '-set', '_SOLVARI_KEPT', 'yes']).status, 0);
    // xprop has disconnected: no client is left.
    assert.match(x('xprop', ['-root', '_SOLVARI_KEPT']).stdout, /_SOLVARI_KEPT\(STRING\) = "yes"/);
  } finally {
    xvfb.kill();
  }
});

test('a display whose window manager does not come up says why and leaves no X server behind', async () => {
  const bin = mkdtempSync(join(tmpdir(), 'solvari-display-test-'));
  try {
    writeFileSync(join(bin, 'openbox'), `#!/bin/sh\necho "$DISPLAY" > "${bin}/display"\necho "no screen for me" >&2\nexit 1\n`);
    chmodSync(join(bin, 'openbox'), 0o755);
    const run = spawnSync('bash', ['-c', `source "${library}"; start_display; echo "status $?"`], {
      env: { ...process.env, PATH: `${bin}:${process.env.PATH}` }, encoding: 'utf8',
    });
    assert.match(run.stdout, /status 1/);
    assert.match(run.stderr, /openbox did not start: no screen for me/);
    const display = readFileSync(join(bin, 'display'), 'utf8').trim();
    assert.match(display, /^:\d+$/);
    assert.equal(existsSync(`/tmp/.X${display.slice(1)}-lock`), false, `the X server of ${display} still runs`);
    await assert.rejects(sh('xdpyinfo', ['-display', display]));
  } finally {
    rmSync(bin, { recursive: true, force: true });
  }
});
