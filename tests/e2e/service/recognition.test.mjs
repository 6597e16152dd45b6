// The local service's recogniser as the service runs it: festival speech
// uploaded as WebM/Opus, decoded by ffmpeg and heard by the built helper.
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRecognizer, decodeAudio } from '../../../tools/standin/recognizer.mjs';
import { SENTENCE, speak, toWebm, wordErrors } from '../lib/speech.mjs';

const dir = mkdtempSync(join(tmpdir(), 'solvari-recognition-'));
const SCHEDULE = 'please schedule a meeting with the design team on monday morning';
const TRAIN = 'the morning train was late again so i missed the first call';
const pcm = {};

before(async () => {
  for (const [name, text] of Object.entries({ SCHEDULE, TRAIN, SENTENCE })) {
    pcm[name] = await decodeAudio(readFileSync(toWebm(dir, speak(dir, text, { name }), name)));
  }
});
after(() => rmSync(dir, { recursive: true, force: true }));

it('hears a clip the same as the first after start and after two others', async () => {
  // One decoder, so all four go through the same one.
  const r = createRecognizer({ decoders: 1 });
  try {
    const said = { SCHEDULE, TRAIN, SENTENCE };
    const heard = [];
    for (const name of ['SCHEDULE', 'TRAIN', 'SENTENCE', 'SCHEDULE']) {
      const words = await r.recognize(pcm[name]);
      assert.ok(wordErrors(words, said[name]) <= 3, `heard ${JSON.stringify(words)}`);
      heard.push(words);
    }
    assert.equal(heard[0], heard[3]);
  } finally {
    r.close();
  }
});
