// Speech to text for the local service: the uploaded clip decoded to 16 kHz
// mono PCM with ffmpeg, cut at its pauses, and the pieces recognised by a
// pool of recogniser helpers (tools/recognizer), each keeping its US-English
// model loaded between requests.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, getPriority, setPriority, tmpdir, totalmem } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SAMPLE_RATE = 16000;
// Recordings end at 295 s; nothing longer is decoded.
const MAX_SECONDS = 300;
const DECODE_TIMEOUT_MS = 60_000;
// Only the containers browsers record in (and plain audio files) are opened,
// named explicitly: playlists and other demuxers that would follow
// references to other files never see the upload.
const FORMATS = 'matroska,webm,mov,mp4,m4a,3gp,3g2,mj2,ogg,wav,mp3,flac,aac';

export class DecodeError extends Error {}

const here = dirname(fileURLToPath(import.meta.url));
export function defaultHelperPath(env = process.env) {
  if (env.SOLVARI_RECOGNIZER) return resolve(env.SOLVARI_RECOGNIZER);
  const build = env.SOLVARI_BUILD_DIR ? resolve(env.SOLVARI_BUILD_DIR) : resolve(here, '../../build/default');
  return join(build, 'bin/solvari_recognizer');
}

// The container of a clip from its first bytes, as ffmpeg names its
// demuxer; null when it is none that browsers record in.
export function containerOf(bytes) {
  const b = bytes;
  const ascii = (at, text) => b.length >= at + text.length && b.toString('latin1', at, at + text.length) === text;
  if (b.length >= 4 && b.readUInt32BE(0) === 0x1a45dfa3) return 'matroska';
  if (ascii(4, 'ftyp')) return 'mp4';
  if (ascii(0, 'OggS')) return 'ogg';
  if (ascii(0, 'RIFF') && ascii(8, 'WAVE')) return 'wav';
  if (ascii(0, 'fLaC')) return 'flac';
  if (ascii(0, 'ID3') || (b.length >= 2 && b[0] === 0xff && (b[1] & 0xe0) === 0xe0)) return 'mp3';
  return null;
}

// ffmpeg converting `input` (a file, or pipe:0 for its standard input) in
// `format` to PCM; `result` settles once it has ended. Its time limit runs
// from `begin()`, so a converter started ahead waits as long as it needs to.
function converter(format, input) {
  const args = ['-hide_banner', '-nostdin', '-loglevel', 'error', '-protocol_whitelist', input === 'pipe:0' ? 'pipe' : 'file', '-format_whitelist', FORMATS,
    '-f', format, '-i', input, '-vn', '-t', String(MAX_SECONDS), '-f', 's16le', '-acodec', 'pcm_s16le', '-ac', '1', '-ar', String(SAMPLE_RATE), 'pipe:1'];
  const ff = spawn('ffmpeg', args, { stdio: [input === 'pipe:0' ? 'pipe' : 'ignore', 'pipe', 'pipe'] });
  const out = [];
  let err = '';
  let timer = null;
  let ended = false;
  ff.stdout.on('data', (c) => out.push(c));
  ff.stderr.on('data', (c) => (err = (err + c).slice(-2000)));
  ff.stdin?.on('error', () => undefined);
  const result = new Promise((ok, fail) => {
    ff.on('error', (e) => {
      ended = true;
      clearTimeout(timer);
      fail(new Error(`ffmpeg cannot run: ${e.message}`));
    });
    ff.on('close', (code) => {
      ended = true;
      clearTimeout(timer);
      if (code !== 0) return fail(new DecodeError(err.trim().split('\n').at(-1) || `ffmpeg ended with ${code}`));
      const pcm = Buffer.concat(out);
      ok(pcm.subarray(0, pcm.length - (pcm.length % 2)));
    });
  });
  // A converter that is never used fails without anyone waiting for it.
  result.catch(() => undefined);
  return {
    result,
    get ended() {
      return ended;
    },
    // Keeps the service from exiting (or not) on the converter's account.
    hold(held) {
      for (const x of [ff, ff.stdin, ff.stdout, ff.stderr]) if (x) held ? x.ref() : x.unref();
    },
    begin() {
      timer = setTimeout(() => ff.kill('SIGKILL'), DECODE_TIMEOUT_MS);
    },
    write(bytes) {
      ff.stdin.end(bytes);
    },
  };
}

// ffmpeg needs a few tenths of a second just to start (it loads some two
// hundred libraries), as much as decoding a dictation's halves on an idle
// machine. One converter for the container browsers record in is therefore
// started ahead and waits on its standard input for the next clip; it is not
// waited for when the service exits, and ends with the service's end of its
// input. A WebM clip streams in from the start, so it needs no file.
let spare = null;
export function warmConverter() {
  if (spare && !spare.ended) return;
  spare = converter('matroska', 'pipe:0');
  spare.hold(false);
}

// The clip as 16-bit little-endian PCM samples at SAMPLE_RATE, one channel.
export async function decodeAudio(bytes) {
  const format = containerOf(bytes);
  if (!format) throw new DecodeError('not a recording in a known format');
  if (format === 'matroska') {
    warmConverter();
    const ff = spare;
    spare = null;
    ff.hold(true);
    ff.begin();
    ff.write(bytes);
    try {
      return await ff.result;
    } finally {
      warmConverter();
    }
  }
  const dir = mkdtempSync(join(tmpdir(), 'solvari-clip-'));
  const input = join(dir, 'clip');
  try {
    writeFileSync(input, bytes, { mode: 0o600 });
    const ff = converter(format, input);
    ff.begin();
    return await ff.result;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const secondsOf = (pcm) => Math.round((pcm.length / 2 / SAMPLE_RATE) * 100) / 100;

// Where a clip is cut for decoding. A long clip decoded as one utterance
// costs the decoder time and memory faster than its length grows, and keeps
// every other upload waiting; cut at pauses, its pieces are decoded side by
// side. A piece lasts at most SEGMENT_MAX_SECONDS where the speech pauses
// often enough, and only speech without a pause for SEGMENT_HARD_MAX_SECONDS
// is cut in the middle. A clip up to SEGMENT_MAX_SECONDS, a dictation of a
// few seconds, is cut once, in its longest pause that leaves at least
// SHORT_PIECE_SECONDS on each side, so its two halves are decoded side by
// side and the words come in about half the time; without such a pause it
// stays whole.
const SEGMENT_MAX_SECONDS = 8;
const SEGMENT_HARD_MAX_SECONDS = 12;
// A piece shorter than this gives its own normalisation little speech to go
// by, so the cuts keep at least this much on each side where they can.
const SEGMENT_MIN_SECONDS = 2;
const SHORT_PIECE_SECONDS = 1;
// A pause is a run of quiet frames at least this long.
const PAUSE_SECONDS = 0.2;
// A dictation of a few seconds is often spoken in one breath: its words are
// apart by little more than a tenth of a second, and recorded with silence
// around it that makes its own quiet frames look loud, so it had no pause
// of PAUSE_SECONDS and was decoded whole, in about half again the time of
// its halves. Its one cut may go in a shorter pause, still between words.
const HALVES_PAUSE_SECONDS = 0.1;
// Each piece keeps up to this much of the pause it was cut in, on its side,
// so no word's edge is lost at a cut.
const OVERLAP_SECONDS = 0.5;
const FRAME = SAMPLE_RATE / 100; // 10 ms

// The pieces of a clip as byte ranges [{start, end}] of `pcm`, in order.
// Quiet is judged against the clip itself: its quietest frames are the
// room's noise, its loudest the speaker, and a frame is quiet when it lies
// in the lower third between the two (at least 6 dB above the noise). A cut goes in the longest pause that leaves both pieces
// at least SEGMENT_MIN_SECONDS and the first at most SEGMENT_MAX_SECONDS
// (the later one among equals); failing that in the first pause up to
// SEGMENT_HARD_MAX_SECONDS, or in any earlier one; and in speech without a
// pause at its quietest frame up to SEGMENT_MAX_SECONDS.
export function splitAtPauses(
  pcm,
  {
    maxSeconds = SEGMENT_MAX_SECONDS,
    hardMaxSeconds = SEGMENT_HARD_MAX_SECONDS,
    minSeconds = SEGMENT_MIN_SECONDS,
    shortPieceSeconds = SHORT_PIECE_SECONDS,
  } = {},
) {
  const samples = pcm.length >> 1;
  const frames = Math.floor(samples / FRAME);
  const maxFrames = Math.round((maxSeconds * SAMPLE_RATE) / FRAME);
  const shortPieceFrames = Math.round((shortPieceSeconds * SAMPLE_RATE) / FRAME);
  if (frames < 2 * shortPieceFrames) return [{ start: 0, end: pcm.length }];
  const minFrames = Math.round((minSeconds * SAMPLE_RATE) / FRAME);
  // The samples in place when they are aligned, else from a copy.
  const aligned = pcm.byteOffset % 2 === 0 ? pcm : new Uint8Array(pcm);
  const pcm16 = new Int16Array(aligned.buffer, aligned.byteOffset, samples);
  const level = new Float64Array(frames);
  for (let f = 0; f < frames; f++) {
    let sum = 0;
    for (let i = f * FRAME; i < (f + 1) * FRAME; i++) sum += pcm16[i] * pcm16[i];
    level[f] = 10 * Math.log10(sum / FRAME + 1);
  }
  const ranked = Float64Array.from(level).sort();
  const noise = ranked[Math.floor(0.1 * (frames - 1))];
  const voice = ranked[Math.floor(0.95 * (frames - 1))];
  const quiet = noise + Math.max(6, 0.3 * (voice - noise));
  const quietRuns = [];
  for (let f = 0; f < frames; ) {
    if (level[f] >= quiet) {
      f++;
      continue;
    }
    const from = f;
    while (f < frames && level[f] < quiet) f++;
    quietRuns.push({ from, to: f, centre: (from + f) >> 1 });
  }
  const atLeast = (seconds) => quietRuns.filter((p) => p.to - p.from >= Math.round(seconds * 100));
  let pauses = atLeast(HALVES_PAUSE_SECONDS);
  const overlap = Math.round(OVERLAP_SECONDS * 100);
  const longestIn = (lo, hi) => {
    let best = null;
    for (const p of pauses) if (p.centre >= lo && p.centre <= hi && (!best || p.to - p.from >= best.to - best.from)) best = p;
    return best;
  };
  const hardMaxFrames = Math.round((hardMaxSeconds * SAMPLE_RATE) / FRAME);
  const firstIn = (lo, hi) => pauses.find((p) => p.centre >= lo && p.centre <= hi) ?? null;
  const cuts = [];
  const cutIn = (pause) => {
    const at = pause.centre;
    cuts.push({ end: Math.min(pause.to, at + overlap), next: Math.max(pause.from, at - overlap) });
    return at;
  };
  const halves = frames <= maxFrames && longestIn(shortPieceFrames, frames - shortPieceFrames);
  if (halves) cutIn(halves);
  pauses = atLeast(PAUSE_SECONDS);
  for (let start = 0; frames - start > maxFrames; ) {
    const pause =
      longestIn(start + minFrames, Math.min(start + maxFrames, frames - minFrames)) ??
      firstIn(start + maxFrames, Math.min(start + hardMaxFrames, frames - minFrames)) ??
      longestIn(start + 1, start + maxFrames);
    if (pause) {
      start = cutIn(pause);
    } else {
      let at = start + minFrames;
      for (let f = at; f <= Math.min(start + maxFrames, frames - minFrames); f++) if (level[f] <= level[at]) at = f;
      cuts.push({ end: at, next: at });
      start = at;
    }
  }
  const bytes = (frame) => frame * FRAME * 2;
  return [...cuts, { end: null }].map((cut, i) => ({
    start: i === 0 ? 0 : bytes(cuts[i - 1].next),
    end: cut.end === null ? pcm.length : bytes(cut.end),
  }));
}

// Decoders in the pool: one per core, at most MAX_DECODERS, and no more than
// one per GiB of memory, since each holds a model of its own (about 100 MiB).
export const MAX_DECODERS = 8;
export function decoderCount({ cores = availableParallelism(), memory = totalmem() } = {}) {
  return Math.max(1, Math.min(MAX_DECODERS, cores, Math.floor(memory / 2 ** 30)));
}
// A decoder beyond the first two that has had nothing to do for this long
// is ended, so a service that once decoded a long clip does not keep every
// model loaded. Two stay, for the two halves of the next dictation.
const IDLE_MS = 60_000;
const KEPT_DECODERS = 2;
// A clip longer than this is long: its pieces are decoded at a lower CPU
// priority (a higher nice value), so a short dictation sent meanwhile gets
// the processor first, on an idle machine and on a busy one alike, instead
// of sharing it with every piece of the long clip. The long clip loses
// nothing while the processor has room to spare.
export const LONG_SECONDS = 30;
export const BACKGROUND_NICE = 10; // added to the service's own nice value
export const backgroundNice = () => Math.min(19, getPriority() + BACKGROUND_NICE);
// A lower priority alone still leaves a short clip sharing the machine with
// the long clip's decoders: more decoders than cores, and all of them
// reading their models through the same caches and memory, made a 3 s
// dictation sent during a long clip take well over twice its time alone on
// an idle machine. So while a short clip's pieces are decoded or wait for a
// decoder, the long clips' decoders are stopped (SIGSTOP) and go on where
// they were once it is answered (SIGCONT). A short clip takes a fraction of
// a second of decoding, so the long one loses about that much per dictation.

// A pool of helper processes, each one decoder. Each clip is cut at its
// pauses and its pieces are handed to whichever decoder of its kind is
// free; the words come back joined in the clip's order. Long clips are
// decoded by background decoders (started BACKGROUND_NICE below the service's
// own priority), the others
// by decoders at the service's own priority, up to `decoders` of each and
// two more than `decoders` in all: a
// process cannot take back a priority it gave up, so a decoder keeps its
// kind for life, and a short clip sent during a long one finds a decoder of
// its own kind free, instead of waiting for a piece of the long one to end
// and then sharing the processor with the rest of them. Clips of a kind
// share its decoders fairly: the next free decoder takes a piece of the clip
// with the fewest pieces being decoded, the earliest such clip first. The
// pool starts with two decoders and grows while pieces wait; a decoder that
// ends is started again when work needs it.
export function createRecognizer({ helper = defaultHelperPath(), args = [], decoders = decoderCount(), idleMs = IDLE_MS } = {}) {
  const workers = new Set();
  let clips = []; // clips with pieces not yet handed out, in arrival order
  let readyWaiters = [];
  // After a decoder failed to start the pool does not grow until one has
  // started, so a machine out of memory or processes is not asked again and
  // again.
  let growing = true;

  const notBuilt = () => new Error(`recogniser not built: ${helper} (cmake --build --preset default)`);

  function startWorker(background) {
    const child = spawn(helper, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    const w = { child, background, state: 'starting', task: null, stderr: '', idle: null, stopped: false };
    workers.add(w);
    if (background && child.pid !== undefined) {
      try {
        setPriority(child.pid, backgroundNice());
      } catch {
        // Already ended (its exit is handled below), or a system that does
        // not let priorities be lowered: the clip is decoded all the same.
      }
    }
    let buffered = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        answered(w, line);
      }
    });
    child.stderr.on('data', (c) => (w.stderr = (w.stderr + c).slice(-2000)));
    child.on('error', (e) => ended(w, e.message));
    child.on('exit', (code, signal) => ended(w, signal ?? `status ${code}`));
    child.stdin.on('error', () => undefined);
  }

  function answered(w, line) {
    if (w.state === 'starting') {
      if (!line.startsWith('ready')) return;
      w.state = 'idle';
      growing = true;
      const waiting = readyWaiters;
      readyWaiters = [];
      for (const { ok } of waiting) ok();
    } else if (w.task) {
      const task = w.task;
      w.task = null;
      w.state = 'idle';
      if (line.startsWith('ok ')) settle(task, null, line.slice(3));
      else settle(task, new Error(line.slice(line.indexOf(' ') + 1) || 'recogniser failed'));
    }
    pump();
  }

  function ended(w, why) {
    if (!workers.delete(w)) return;
    clearTimeout(w.idle);
    const reason = new Error(`recogniser ended (${why}) ${w.stderr.trim()}`.trim());
    if (w.task) settle(w.task, reason);
    if (w.state === 'starting') {
      growing = false;
      failAll(w.background, reason);
    }
    pump();
  }

  // A decoder failed to start: when it was the last one of its kind,
  // nothing can serve the clips waiting for one.
  function failAll(background, reason) {
    if (serving(background) > 0) return;
    const waiting = clips.filter((c) => c.long === background);
    clips = clips.filter((c) => c.long !== background);
    for (const clip of waiting) finish(clip, reason);
    if (background) return;
    const waiters = readyWaiters;
    readyWaiters = [];
    for (const { fail } of waiters) fail(reason);
  }

  function finish(clip, error, text) {
    if (clip.done) return;
    clip.done = true;
    clips = clips.filter((c) => c !== clip);
    if (error) clip.fail(error);
    else clip.ok(text);
  }

  function settle({ clip, index }, error, words) {
    clip.inFlight--;
    if (error) return finish(clip, error);
    clip.words[index] = words.trim();
    if (--clip.left === 0) finish(clip, null, clip.words.filter(Boolean).join(' '));
  }

  const kept = Math.min(KEPT_DECODERS, decoders);
  const serving = (background) => [...workers].filter((x) => x.state !== 'retiring' && x.background === background).length;

  function pump() {
    for (const w of workers) {
      if (w.state !== 'idle') continue;
      let clip = null;
      for (const c of clips) if (c.long === w.background && (!clip || c.inFlight < clip.inFlight)) clip = c;
      if (!clip) continue;
      const index = clip.next++;
      if (clip.next === clip.pieces.length) clips = clips.filter((c) => c !== clip);
      clip.inFlight++;
      clearTimeout(w.idle);
      w.idle = null;
      w.state = 'busy';
      w.task = { clip, index };
      const { start, end } = clip.pieces[index];
      const head = Buffer.alloc(4);
      head.writeUInt32LE(end - start);
      w.child.stdin.write(head);
      w.child.stdin.write(clip.pcm.subarray(start, end));
    }
    // At most `decoders` of both kinds together, and the ones kept ready:
    // idle decoders of the other kind make way for those that pieces wait
    // for.
    const room = () => decoders + kept - serving(false) - serving(true);
    for (const background of [false, true]) {
      const waiting = clips.reduce((n, c) => n + (c.long === background ? c.pieces.length - c.next : 0), 0);
      const starting = [...workers].filter((x) => x.state === 'starting' && x.background === background).length;
      let more = Math.min(waiting - starting, decoders - serving(background));
      if (!growing) more = Math.min(more, serving(background) === 0 ? 1 : 0);
      for (const w of workers) if (more > room() && w.background !== background && mayRetire(w)) retire(w);
      more = Math.min(more, room());
      for (let i = 0; i < more; i++) startWorker(background);
    }
    holdBackground(clips.some((c) => !c.long) || [...workers].some((x) => !x.background && x.state === 'busy'));
    for (const w of workers) {
      if (w.idle || !mayRetire(w)) continue;
      w.idle = setTimeout(() => {
        w.idle = null;
        if (mayRetire(w)) retire(w);
      }, idleMs);
      w.idle.unref();
    }
  }

  // Stops the background decoders that are working (decoding, or loading
  // their model) while `hold`, and lets them go on otherwise. An idle one
  // has nothing to take the processor with and is left alone, so it can
  // always be retired.
  function holdBackground(hold) {
    for (const w of workers) {
      if (!w.background || w.stopped === hold || (hold && w.state !== 'busy' && w.state !== 'starting')) continue;
      w.stopped = hold;
      try {
        w.child.kill(hold ? 'SIGSTOP' : 'SIGCONT');
      } catch {
        // Already ended: its exit is handled in ended().
      }
    }
  }

  // The last decoders at the service's priority stay, for the next
  // dictation; the others end once idle for idleMs.
  function mayRetire(w) {
    return w.state === 'idle' && (w.background || serving(false) > kept);
  }
  function retire(w) {
    clearTimeout(w.idle);
    w.idle = null;
    w.state = 'retiring';
    w.child.stdin.end();
    // Stopped when its last answer was already on its way: let it end.
    if (w.stopped) {
      w.stopped = false;
      w.child.kill('SIGCONT');
    }
  }

  return {
    // Loads the models of the decoders that stay now rather than at the
    // first request; resolves once one is ready. After a decoder failed to
    // start, one is tried again.
    warm() {
      if (!existsSync(helper)) return Promise.reject(notBuilt());
      for (let i = serving(false); i < kept; i++) if (growing || serving(false) === 0) startWorker(false);
      if ([...workers].some((x) => !x.background && (x.state === 'idle' || x.state === 'busy'))) return Promise.resolve();
      return new Promise((ok, fail) => readyWaiters.push({ ok, fail }));
    },
    // The words heard in 16 kHz mono PCM, "" when none.
    recognize(pcm) {
      if (!existsSync(helper)) return Promise.reject(notBuilt());
      return new Promise((ok, fail) => {
        const pieces = splitAtPauses(pcm);
        const long = pcm.length / 2 / SAMPLE_RATE > LONG_SECONDS;
        clips.push({ pcm, pieces, long, next: 0, left: pieces.length, inFlight: 0, words: [], ok, fail, done: false });
        pump();
      });
    },
    close() {
      for (const w of workers) {
        clearTimeout(w.idle);
        w.child.stdin.end();
        w.child.kill('SIGTERM');
        // A stopped process acts on its SIGTERM only once it goes on.
        if (w.stopped) w.child.kill('SIGCONT');
      }
      const waiting = clips;
      clips = [];
      for (const clip of waiting) finish(clip, new Error('recogniser closed'));
    },
  };
}

const escapeRegExp = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The least a user expects of recognised words: the first letter upper
// case, a final full stop, and the user's own terms in their saved spelling
// wherever the recognised words match them case-insensitively.
export function cleanText(words, terms = []) {
  let text = words.trim().replace(/\s+/g, ' ');
  if (text === '') return '';
  text = text[0].toUpperCase() + text.slice(1);
  // Longer terms first, so "New York City" wins over "New York".
  const sorted = [...terms].filter((t) => t.trim() !== '').sort((a, b) => b.length - a.length);
  for (const term of sorted) {
    const pattern = term.trim().split(/\s+/).map(escapeRegExp).join('\\s+');
    const re = new RegExp(`(?<![\\p{L}\\p{N}'])${pattern}(?![\\p{L}\\p{N}'])`, 'giu');
    text = text.replace(re, () => term.trim());
  }
  if (!/[.!?]$/.test(text)) text += '.';
  return text;
}
