// The target application the dictation tests paste into: what a test reads
// of its text file is the field's whole text at every moment, also while the
// text changes (the tests and benches poll it while a paste arrives).
import { it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { targetPath } from './harness.mjs';

const run = promisify(execFile);

it('the target file is never missing or partial while the text changes', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'solvari-target-'));
  const output = join(dir, 'typed.txt');
  const target = spawn(targetPath, [output], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await new Promise((ok) => target.stdout.once('data', ok));
    const { stdout } = await run('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Solvari dictation target$']);
    await run('xdotool', ['windowactivate', '--sync', stdout.trim().split('\n')[0]]);
    const text = 'the quick brown fox jumps over the lazy dog '.repeat(6).trim();
    let done = false;
    const typing = run('xdotool', ['type', '--delay', '2', text]).finally(() => (done = true));
    const seen = new Set();
    let missing = 0;
    let reads = 0;
    // Read as fast as the event loop allows until the typing has ended.
    while (!done) {
      try {
        seen.add(readFileSync(output, 'utf8'));
      } catch (e) {
        if (e.code !== 'ENOENT') throw e;
        if (seen.size > 0) missing++;
      }
      if (++reads % 50 === 0) await new Promise((ok) => setImmediate(ok));
    }
    await typing;
    assert.equal(missing, 0, `the file was missing at ${missing} of ${reads} reads`);
    assert.ok(seen.size > 10, `saw ${seen.size} texts`);
    for (const s of seen) assert.ok(text.startsWith(s), `read ${JSON.stringify(s)}`);
  } finally {
    target.kill();
    rmSync(dir, { recursive: true, force: true });
  }
});
