// Uploads and recognition: the multipart form of a dictation, what the
// recogniser heard in it, and the history item it leaves.
import { ServiceError, bad, readBody } from './http.mjs';
import { cleanText, decodeAudio, DecodeError, secondsOf } from './recognizer.mjs';

export const MAX_AUDIO_BYTES = 25 * 1024 * 1024;
const TONES = ['casual', 'neutral', 'formal'];

export function countWords(text) {
  const t = text.trim();
  return t === '' ? 0 : t.split(/\s+/).length;
}

async function readForm(req) {
  const type = req.headers['content-type'] ?? '';
  if (!/^multipart\/form-data/i.test(type)) throw new ServiceError(400, 'invalid_audio', 'Expected a multipart form.');
  const body = await readBody(req, MAX_AUDIO_BYTES, new ServiceError(413, 'audio_too_large', 'Recording too large.'));
  try {
    return await new Request('http://standin.invalid/', { method: 'POST', headers: { 'content-type': type }, body }).formData();
  } catch {
    throw new ServiceError(400, 'invalid_audio', 'The multipart form could not be read.');
  }
}

// ctx: {store, now, recognizer, state()} where state() holds the test
// controls (languages, fixed transcript, received uploads); accounts from
// createAccounts().
export function createUploads({ store, now, recognizer, state }, accounts) {
  // The words of the clip and its duration: a queued text or the fixed
  // transcript as they are (tests; the clip is not decoded, so no duration),
  // else what the recogniser heard in the decoded clip.
  async function hear(bytes, queued, user) {
    const fixed = queued && typeof queued.text === 'string' ? queued.text : state().transcript;
    if (typeof fixed === 'string') return { text: fixed, seconds: null };
    if (!recognizer) throw new ServiceError(502, 'stt_failed', 'No speech recogniser is running.');
    let pcm;
    try {
      pcm = await decodeAudio(bytes);
    } catch (e) {
      if (e instanceof DecodeError) throw new ServiceError(400, 'invalid_audio', `The recording could not be decoded: ${e.message}`);
      throw new ServiceError(502, 'stt_failed', e.message);
    }
    let words;
    try {
      words = await recognizer.recognize(pcm);
    } catch (e) {
      throw new ServiceError(502, 'stt_failed', `Speech recognition failed: ${e.message}`);
    }
    return { text: cleanText(words, user.dictionary), seconds: secondsOf(pcm) };
  }

  async function transcribe(req, user, queued) {
    const form = await readForm(req);
    const audio = form.get('audio');
    if (!audio || typeof audio === 'string') throw new ServiceError(400, 'invalid_audio', 'The audio part is missing.');
    const tone = form.get('tone') ?? 'neutral';
    const language = form.get('language') ?? 'auto';
    const translate = form.get('translate') ?? 'false';
    const bytes = Buffer.from(await audio.arrayBuffer());
    state().received.push({
      audio_type: audio.type,
      audio_size: bytes.length,
      audio_name: audio.name ?? null,
      tone: typeof tone === 'string' ? tone : null,
      language: typeof language === 'string' ? language : null,
      translate: typeof translate === 'string' ? translate : null,
      parts: [...form.keys()],
      email: user.email,
    });
    if (!/^(audio|video)\//i.test(audio.type)) throw new ServiceError(415, 'unsupported_media', 'Unsupported media type.');
    if (bytes.length === 0) throw new ServiceError(400, 'invalid_audio', 'The recording is empty.');
    if (typeof tone !== 'string' || !TONES.includes(tone)) throw bad('tone must be casual, neutral or formal.');
    if (translate !== 'true' && translate !== 'false') throw bad('translate must be true or false.');
    if (typeof language !== 'string') throw bad('language must be a text.');
    const info = state().languages;
    if (language === 'auto' ? !info.auto_detect : !info.languages.some((l) => l.code === language)) {
      throw new ServiceError(400, 'unsupported_language', 'Unsupported language.');
    }
    if (translate === 'true' && !info.translation) throw new ServiceError(400, 'translation_unavailable', 'Translation unavailable.');
    const before = accounts.usageOf(user);
    if (before.word_limit <= 0 || before.words_used >= before.word_limit) {
      throw new ServiceError(429, 'quota_exceeded', 'Weekly word quota exceeded.', before.resets_at);
    }
    const { text, seconds } = await hear(bytes, queued, user);
    const words = countWords(text);
    const lang = language === 'auto' ? (queued?.language ?? 'en') : language;
    // The settings as they are now: the switch may have changed while the
    // clip was being recognised.
    const current = store.user(user.email);
    if (!current) throw new ServiceError(401, 'unauthorized', 'The account was deleted.');
    const saveAudio = current.settings.save_audio;
    const item = store.addItem(
      user.email,
      {
        createdAt: now(),
        status: words === 0 ? 'no_speech' : 'ok',
        text,
        wordCount: words,
        language: lang,
        translated: translate === 'true',
        audioSeconds: seconds,
      },
      saveAudio ? { type: audio.type, bytes } : null,
    );
    return {
      status: 200,
      json: { text, word_count: words, language: lang, translated: item.translated, usage: accounts.usageOf(store.user(user.email)) },
    };
  }

  return { transcribe };
}
