// The local service's recogniser as the service runs it: festival speech
// uploaded as WebM/Opus, decoded by ffmpeg and heard by the built helper.
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRecognizer, decodeAudio } from '../../../tools/standin/recognizer.mjs';
import { PASSAGE, SENTENCE, speak, toWebm, wordErrors } from '../lib/speech.mjs';

const dir = mkdtempSync(join(tmpdir(), 'solvari-recognition-'));
const SCHEDULE = 'please schedule a meeting with the design team on monday morning';
const TRAIN = 'the morning train was late again so i missed the first call';
// About a minute of dictation.
const MINUTE = PASSAGE.split('\n').slice(0, 14).join('\n');
const pcm = {};

before(async () => {
  for (const [name, text] of Object.entries({ SCHEDULE, TRAIN, SENTENCE, MINUTE })) {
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

it('hears a minute of dictation in order, at least as well as one utterance did', async () => {
  const r = createRecognizer();
  try {
    const heard = await r.recognize(pcm.MINUTE);
    // Decoded whole, as one utterance, this clip had 25 (after other clips)
    // to 28 (first after start) of its 174 words wrong.
    const errors = wordErrors(heard, MINUTE);
    assert.ok(errors <= 25, `${errors} words wrong: ${heard}`);
  } finally {
    r.close();
  }
});
