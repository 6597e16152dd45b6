// Speech to text for the local service: the uploaded clip decoded to 16 kHz
// mono PCM with ffmpeg, then recognised by the recogniser helper
// (tools/recognizer), which keeps its US-English model loaded between
// requests.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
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

// The clip as 16-bit little-endian PCM samples at SAMPLE_RATE, one channel.
export async function decodeAudio(bytes) {
  const format = containerOf(bytes);
  if (!format) throw new DecodeError('not a recording in a known format');
  const dir = mkdtempSync(join(tmpdir(), 'solvari-clip-'));
  const input = join(dir, 'clip');
  try {
    writeFileSync(input, bytes, { mode: 0o600 });
    return await new Promise((ok, fail) => {
      const args = ['-hide_banner', '-nostdin', '-loglevel', 'error', '-protocol_whitelist', 'file', '-format_whitelist', FORMATS,
        '-f', format, '-i', input, '-vn', '-t', String(MAX_SECONDS), '-f', 's16le', '-acodec', 'pcm_s16le', '-ac', '1', '-ar', String(SAMPLE_RATE), 'pipe:1'];
      const ff = spawn('ffmpeg', args, { stdio: ['ignore', 'pipe', 'pipe'] });
      const out = [];
      let err = '';
      const timer = setTimeout(() => ff.kill('SIGKILL'), DECODE_TIMEOUT_MS);
      ff.stdout.on('data', (c) => out.push(c));
      ff.stderr.on('data', (c) => (err = (err + c).slice(-2000)));
      ff.on('error', (e) => {
        clearTimeout(timer);
        fail(new Error(`ffmpeg cannot run: ${e.message}`));
      });
      ff.on('close', (code) => {
        clearTimeout(timer);
        if (code !== 0) return fail(new DecodeError(err.trim().split('\n').at(-1) || `ffmpeg ended with ${code}`));
        const pcm = Buffer.concat(out);
        ok(pcm.subarray(0, pcm.length - (pcm.length % 2)));
      });
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const secondsOf = (pcm) => Math.round((pcm.length / 2 / SAMPLE_RATE) * 100) / 100;

// The helper process, started once and restarted only when it ended.
// Requests go to it one at a time, in order.
export function createRecognizer({ helper = defaultHelperPath(), args = [] } = {}) {
  let proc = null;
  let ready = null;
  let pending = []; // resolvers of answers not yet read, in request order
  let chain = Promise.resolve();

  function start() {
    if (!existsSync(helper)) {
      return Promise.reject(new Error(`recogniser not built: ${helper} (cmake --build --preset default)`));
    }
    const child = spawn(helper, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    proc = child;
    let buffered = '';
    let stderr = '';
    ready = new Promise((ok, fail) => {
      pending.push({ ok, fail });
    });
    child.stderr.on('data', (c) => (stderr = (stderr + c).slice(-2000)));
    child.stdout.on('data', (chunk) => {
      buffered += chunk;
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        const waiter = pending.shift();
        if (!waiter) continue;
        if (line.startsWith('ok ') || line.startsWith('ready ')) waiter.ok(line.slice(line.indexOf(' ') + 1));
        else waiter.fail(new Error(line.slice(line.indexOf(' ') + 1) || 'recogniser failed'));
      }
    });
    const ended = (why) => {
      if (proc === child) proc = null;
      const waiting = pending;
      pending = [];
      for (const w of waiting) w.fail(new Error(`recogniser ended (${why}) ${stderr.trim()}`.trim()));
    };
    child.on('error', (e) => ended(e.message));
    child.on('exit', (code, signal) => ended(signal ?? `status ${code}`));
    child.stdin.on('error', () => undefined);
    return ready;
  }

  function ensure() {
    return proc ? ready : start();
  }

  function recognize(pcm) {
    const run = chain.then(async () => {
      await ensure();
      const answer = new Promise((ok, fail) => pending.push({ ok, fail }));
      const head = Buffer.alloc(4);
      head.writeUInt32LE(pcm.length);
      proc.stdin.write(head);
      proc.stdin.write(pcm);
      return answer;
    });
    chain = run.catch(() => undefined);
    return run;
  }

  return {
    // Loads the model now rather than at the first request.
    warm: () => ensure(),
    recognize,
    close() {
      const p = proc;
      proc = null;
      if (p) {
        p.stdin.end();
        p.kill('SIGTERM');
      }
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
