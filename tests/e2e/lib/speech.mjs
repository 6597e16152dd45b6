// Spoken test sentences and how close a transcript came to them. Festival's
// kal voice is used because the local recogniser hears it nearly perfectly
// (espeak-ng speech it hears badly).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SENTENCE = 'please send the report to the team by friday';

// Everyday dictation, one sentence a line: about 240 s when festival speaks
// it whole, and the first lines make the shorter passages.
export const PASSAGE = readFileSync(join(dirname(fileURLToPath(import.meta.url)), 'passage.txt'), 'utf8').trim();

// The sentence spoken by festival, as a WAV file; with `rate` (and
// `pad` = [before, after] seconds of silence) converted by sox, e.g. to the
// 48 kHz mono 16-bit the fake microphone plays.
export function speak(dir, text = SENTENCE, { name = 'spoken', rate, pad } = {}) {
  const raw = join(dir, `${name}-raw.wav`);
  execFileSync('text2wave', ['-eval', '(voice_kal_diphone)', '-o', raw], { input: text });
  if (!rate && !pad) return raw;
  const wav = join(dir, `${name}.wav`);
  const args = [raw, '-b', '16', '-c', '1'];
  if (rate) args.push('-r', String(rate));
  args.push(wav);
  if (pad) args.push('pad', String(pad[0]), String(pad[1]));
  execFileSync('sox', args);
  return wav;
}

// The WAV as the pages upload it: WebM with Opus (MediaRecorder's
// "audio/webm;codecs=opus").
export function toWebm(dir, wav, name = 'spoken') {
  const webm = join(dir, `${name}.webm`);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-i', wav, '-c:a', 'libopus', '-b:a', '32k', '-f', 'webm', webm]);
  return webm;
}

const wordsOf = (text) => text.toLowerCase().match(/[\p{L}\p{N}']+/gu) ?? [];

// Words wrong between a transcript and what was said: the word-level edit
// distance (a word missed, added or heard as another each count one),
// compared case-insensitively and without punctuation.
export function wordErrors(heard, said) {
  const a = wordsOf(heard);
  const b = wordsOf(said);
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    for (let j = 1; j <= b.length; j++) {
      row[j] = Math.min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    prev = row;
  }
  return prev[b.length];
}
