// Run with: node --test tools/standin/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRecognizer } from './recognizer.mjs';

// A helper speaking the recogniser's protocol: it answers with the request's
// size, "error" for a 2-byte request, and dies in the middle of a 4-byte one.
const FAKE = `#!/usr/bin/env node
let buf = Buffer.alloc(0);
process.stdout.write('ready \\n');
process.stdin.on('data', (c) => {
  buf = Buffer.concat([buf, c]);
  while (buf.length >= 4 && buf.length >= 4 + buf.readUInt32LE(0)) {
    const n = buf.readUInt32LE(0);
    buf = buf.subarray(4 + n);
    if (n === 4) process.exit(3);
    process.stdout.write(n === 2 ? 'error bad clip\\n' : 'ok heard ' + n + ' bytes\\n');
  }
});
`;

test('the helper is started once, answers in order, and is started again after it died', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'recognizer-test-'));
  const helper = join(dir, 'fake-helper');
  writeFileSync(helper, FAKE);
  chmodSync(helper, 0o755);
  const r = createRecognizer({ helper });
  try {
    await r.warm();
    const pcm = (n) => Buffer.alloc(n);
    const answers = await Promise.allSettled([r.recognize(pcm(10)), r.recognize(pcm(2)), r.recognize(pcm(6)), r.recognize(pcm(4))]);
    assert.deepEqual(answers.slice(0, 3), [
      { status: 'fulfilled', value: 'heard 10 bytes' },
      { status: 'rejected', reason: new Error('bad clip') },
      { status: 'fulfilled', value: 'heard 6 bytes' },
    ]);
    assert.equal(answers[3].status, 'rejected');
    assert.match(answers[3].reason.message, /recogniser ended \(status 3\)/);
    assert.equal(await r.recognize(pcm(8)), 'heard 8 bytes');
  } finally {
    r.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a missing helper is a clear refusal', async () => {
  const r = createRecognizer({ helper: '/nonexistent/solvari_recognizer' });
  await assert.rejects(r.recognize(Buffer.alloc(2)), /recogniser not built: \/nonexistent/);
});
