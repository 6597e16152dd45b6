// Uploads and recognition: a dictation's multipart form received into a
// file, admitted to a bounded number of places, what the recogniser heard
// in it, the words charged to the week and the history item it leaves.
import { readFile, unlink } from 'node:fs/promises';
import { ServiceError, bad } from './http.mjs';
import { announcedTooLarge, readForm } from './form.mjs';
import { cleanText, decodeAudio, DecodeError, secondsOf } from './recognizer.mjs';

export const MAX_AUDIO_BYTES = 25 * 1024 * 1024;
// Uploads between their first byte and their answer; past these an upload
// is refused at once as `busy`. Each account may hold only a small share of
// them, and the last `spare` places take only an account with none in
// flight. Such an account also finds a place in a full house: the account
// holding the most gives back its newest upload still being received. So a
// few accounts (made for the purpose, say) holding slow uploads cannot shut
// the others out. A body must bring `floorBytesPerSecond` or more, counted
// over each `graceMs` from when it was let in; a slower one is ended.
export const UPLOAD_LIMITS = { house: 32, perAccount: 4, spare: 4, decoding: 3, floorBytesPerSecond: 32 * 1024, graceMs: 3000 };
const TONES = ['casual', 'neutral', 'formal'];

export function countWords(text) {
  const t = text.trim();
  return t === '' ? 0 : t.split(/\s+/).length;
}

const busy = () =>
  new ServiceError(503, 'busy', 'The service is busy with other recordings. Try again in a moment.', undefined, { 'Retry-After': '5' });
const tooSlow = () => new ServiceError(408, 'upload_too_slow', 'The recording came in too slowly. Try again.');

// How many uploads are in, and the turns at reading and decoding their
// files: at most `decoding` at once, handed out in turn between the accounts
// that wait.
export function createAdmission({ house, perAccount, spare = 0, decoding }) {
  let inside = 0;
  const held = new Map(); // account -> Set of its places, oldest first
  let running = 0;
  const waiting = new Map(); // account -> [wake], in the order of their turns

  function next() {
    const [account, queue] = waiting.entries().next().value ?? [];
    if (account === undefined) return;
    const wake = queue.shift();
    waiting.delete(account);
    if (queue.length > 0) waiting.set(account, queue); // to the back of the line
    running++;
    wake();
  }

  // The newest upload still being received of the account that holds the
  // most places (of those with one being received; the first of a tie).
  function takeBack() {
    let most;
    for (const places of held.values()) {
      const receiving = [...places].filter((p) => p.end);
      if (receiving.length > 0 && (!most || places.size > most.size)) most = { size: places.size, place: receiving.at(-1) };
    }
    return most?.place;
  }

  return {
    // A place for an upload, or `busy`; answers the function that gives it
    // back. `end(reason)` ends the upload when another account takes its
    // place back, until `received()` is called on that function.
    enter(account, end) {
      const mine = held.get(account)?.size ?? 0;
      if (mine >= perAccount) throw busy();
      if (inside >= (mine === 0 ? house : house - spare)) {
        const taken = mine === 0 && takeBack();
        if (!taken) throw busy();
        const { end: endTaken } = taken;
        taken.leave();
        endTaken(busy());
      }
      inside++;
      const places = held.get(account) ?? new Set();
      held.set(account, places);
      const place = { end };
      places.add(place);
      let left = false;
      place.leave = () => {
        if (left) return;
        left = true;
        place.end = undefined;
        inside--;
        places.delete(place);
        if (places.size === 0) held.delete(account);
      };
      const leave = () => place.leave();
      leave.received = () => (place.end = undefined);
      return leave;
    },
    // Waits for a turn at decoding; answers the function that ends it.
    async turn(account) {
      if (running < decoding && waiting.size === 0) running++;
      else {
        await new Promise((wake) => {
          const queue = waiting.get(account) ?? [];
          queue.push(wake);
          waiting.set(account, queue);
        });
      }
      let done = false;
      return () => {
        if (done) return;
        done = true;
        running--;
        next();
      };
    },
    counts: () => ({ inside, running, waiting: [...waiting.values()].reduce((n, q) => n + q.length, 0) }),
  };
}

// The work on each (account, request_id) while it runs, shared by repeats
// that arrive meanwhile. Once it is done its history item answers repeats
// (the item keeps the request_id, so that lasts across a restart); a failure
// left nothing, so a repeat tries again.
export function createRunning() {
  const running = new Map(); // key -> work
  return {
    get: (key) => running.get(key),
    put(key, work) {
      running.set(key, work);
      const drop = () => running.get(key) === work && running.delete(key);
      work.then(drop, drop);
    },
    clear: () => running.clear(),
  };
}

// ctx: {store, now, recognizer, state(), controlled} where state() holds the
// test controls (languages, fixed transcript, received uploads); accounts
// from createAccounts().
export function createUploads({ store, now, recognizer, state, controlled }, accounts, limits = UPLOAD_LIMITS) {
  const admission = createAdmission(limits);
  const running = createRunning();
  const tooLarge = () => new ServiceError(413, 'audio_too_large', 'Recording too large.');

  // The answer of a transcription saved as `item`, first or repeated.
  const answerOf = (item, email) => ({
    status: 200,
    json: { text: item.text, word_count: item.word_count, language: item.language, translated: item.translated, usage: accounts.usageOf(store.user(email)) },
  });

  // The words of the clip and its duration: a queued text or the fixed
  // transcript as they are (tests; the clip is not decoded, so no duration),
  // else what the recogniser heard in the decoded clip. Only reading and
  // decoding the file waits for a turn: the recogniser's pool shares its
  // helpers out piece by piece between uploads on its own. Messages name no
  // file: what went wrong inside is told on standard error.
  async function hear(audio, queued, user) {
    const fixed = queued && typeof queued.text === 'string' ? queued.text : state().transcript;
    if (typeof fixed === 'string') return { text: fixed, seconds: null };
    if (!recognizer) throw new ServiceError(502, 'stt_failed', 'No speech recogniser is running.');
    let pcm;
    const done = await admission.turn(user.email);
    try {
      pcm = await decodeAudio(await readFile(audio.path));
    } catch (e) {
      if (e instanceof DecodeError) throw new ServiceError(400, 'invalid_audio', 'The recording could not be decoded.');
      console.error(`solvari stand-in: decoding a recording failed: ${e.message}`);
      throw new ServiceError(502, 'stt_failed', 'The recording could not be decoded on this machine.');
    } finally {
      done();
    }
    let words;
    try {
      words = await recognizer.recognize(pcm);
    } catch (e) {
      console.error(`solvari stand-in: speech recognition failed: ${e.message}`);
      throw new ServiceError(502, 'stt_failed', 'Speech recognition failed.');
    }
    return { text: cleanText(words, user.dictionary), seconds: secondsOf(pcm) };
  }

  function quotaExceeded(usage) {
    return new ServiceError(429, 'quota_exceeded', 'Weekly word quota exceeded.', usage.resets_at);
  }

  async function work(user, form, queued, requestId) {
    const { fields, file: audio } = form;
    const language = fields.get('language') ?? 'auto';
    const translate = fields.get('translate') ?? 'false';
    const before = accounts.usageOf(user);
    if (before.word_limit <= 0 || before.words_used >= before.word_limit) throw quotaExceeded(before);
    const { text, seconds } = await hear(audio, queued, user);
    const words = countWords(text);
    const lang = language === 'auto' ? (queued?.language ?? 'en') : language;
    // From here to the item's commit nothing waits, so no other upload of
    // the account comes in between: the words counted now include every
    // upload that finished before, and the limit holds however many run.
    // The settings are read now too: the switch may have changed while the
    // clip was being recognised.
    const current = store.user(user.email);
    if (!current) throw new ServiceError(401, 'unauthorized', 'The account was deleted.');
    const usage = accounts.usageOf(current);
    if (words > 0 && (usage.word_limit <= 0 || usage.words_used + words > usage.word_limit)) throw quotaExceeded(usage);
    const item = store.addItem(
      user.email,
      {
        createdAt: now(),
        status: words === 0 ? 'no_speech' : 'ok',
        text,
        wordCount: words,
        language: lang,
        // Only a text that was translated says so; this service translates
        // nothing itself (a queued answer of a test may stand for one that
        // does).
        translated: translate === 'true' && queued?.translated === true,
        audioSeconds: seconds,
        requestId,
      },
      current.settings.save_audio ? { type: audio.type, path: audio.path } : null,
    );
    return answerOf(item, user.email);
  }

  function check(form) {
    const { fields, file: audio } = form;
    if (!audio) throw new ServiceError(400, 'invalid_audio', 'The audio part is missing.');
    const tone = fields.get('tone') ?? 'neutral';
    const language = fields.get('language') ?? 'auto';
    const translate = fields.get('translate') ?? 'false';
    const requestId = fields.get('request_id');
    if (!/^(audio|video)\//i.test(audio.type)) throw new ServiceError(415, 'unsupported_media', 'Unsupported media type.');
    if (audio.size === 0) throw new ServiceError(400, 'invalid_audio', 'The recording is empty.');
    if (!TONES.includes(tone)) throw bad('tone must be casual, neutral or formal.');
    if (translate !== 'true' && translate !== 'false') throw bad('translate must be true or false.');
    if (requestId !== undefined && (requestId.length < 1 || requestId.length > 200)) {
      throw bad('request_id must be a text of 1 to 200 characters.');
    }
    const info = state().languages;
    if (language === 'auto' ? !info.auto_detect : !info.languages.some((l) => l.code === language)) {
      throw new ServiceError(400, 'unsupported_language', 'Unsupported language.');
    }
    return requestId;
  }

  // Ends the receipt when fewer than the floor's bytes came in the last
  // `graceMs`.
  function watchPace(receipt) {
    const { floorBytesPerSecond = UPLOAD_LIMITS.floorBytesPerSecond, graceMs = UPLOAD_LIMITS.graceMs } = limits;
    let received = 0;
    let before = 0;
    const timer = setInterval(() => {
      if (received - before < (floorBytesPerSecond * graceMs) / 1000) receipt.abort(tooSlow());
      before = received;
    }, graceMs);
    timer.unref();
    return { count: (n) => (received += n), stop: () => clearInterval(timer) };
  }

  async function transcribe(req, user, queued) {
    // Refused before it takes a place.
    if (announcedTooLarge(req, MAX_AUDIO_BYTES)) throw tooLarge();
    // An upload refused or ended before all of it came is answered at
    // once, and its connection closes soon after.
    const receipt = new AbortController();
    let leave;
    try {
      leave = admission.enter(user.email, (reason) => receipt.abort(reason));
    } catch (e) {
      req.cutShort = true;
      throw e;
    }
    const pace = watchPace(receipt);
    let form;
    try {
      form = await readForm(req, {
        dir: store.incoming,
        fileField: 'audio',
        maxFileBytes: MAX_AUDIO_BYTES,
        tooLarge: tooLarge(),
        signal: receipt.signal,
        onBytes: pace.count,
      }).catch((e) => {
        if (receipt.signal.aborted) req.cutShort = true;
        throw e;
      });
      pace.stop();
      // Taken back between the last byte and here: it goes as if before.
      if (receipt.signal.aborted) throw receipt.signal.reason;
      leave.received();
      if (controlled) {
        const audio = form.file;
        const field = (name) => form.fields.get(name) ?? null;
        state().received.push({
          audio_type: audio?.type ?? null,
          audio_size: audio?.size ?? 0,
          audio_name: audio?.name ?? null,
          tone: field('tone'),
          language: field('language'),
          translate: field('translate'),
          request_id: field('request_id'),
          parts: form.parts,
          email: user.email,
        });
      }
      const requestId = check(form);
      // A repeat of an upload (the page sending it again when its
      // connection broke) gets the first one's answer, and nothing is done
      // twice.
      const key = requestId === undefined ? undefined : `${user.email}\n${requestId}`;
      const first = key && running.get(key);
      if (first) return await first;
      const saved = key && store.itemOfRequest(user.email, requestId);
      if (saved) return answerOf(saved, user.email);
      const answer = work(user, form, queued, requestId);
      if (key) running.put(key, answer);
      return await answer;
    } finally {
      pace.stop();
      leave();
      // The recording was moved into place when it was kept.
      if (form?.file) await unlink(form.file.path).catch(() => undefined);
    }
  }

  // The test control's reset: answers kept for repeats go with the accounts.
  return { transcribe, counts: admission.counts, forget: running.clear };
}
