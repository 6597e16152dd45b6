// The browser extension's hidden recorder page. The extension's background
// context opens it when it needs the microphone or the clipboard and drives it
// only through runtime messages; this page records, uploads with the stored
// sign-in and dictation preferences, and answers with the text.
import { createRecordingSession, type RecordingSession } from './session';
import { SERVER_URL } from './settings';
import { createApi, type FetchLike, type LanguagesInfo, type TranscriptionResult } from './api/client';
import { errorMessage, isUnauthorized } from './api/errors';
import { keptOnSuccess } from './api/keptOnSuccess';
import { STORAGE_KEYS, webStorage, type KeyValueStorage } from './storage';
import { loadPreferences } from './preferences';
import { keepNoRequestTimings } from './requestTimings';

export const OFFSCREEN_TARGET = 'offscreen';

export interface OffscreenMessage {
  type?: unknown;
  target?: unknown;
  text?: unknown;
}

export type StartAnswer = { ok: true } | { ok: false; error: string };
export type StopAnswer = { text: string } | { error: string; signedOut: boolean };

type Reply = (answer?: unknown) => void;
type Listener = (message: unknown, sender: unknown, sendResponse: Reply) => boolean | undefined;

// The part of the extension runtime this page uses.
export interface ExtensionRuntime {
  onMessage: { addListener(listener: Listener): void };
  sendMessage(message: unknown): unknown;
}

export interface OffscreenOptions {
  sendMessage: (message: unknown) => unknown;
  storage?: KeyValueStorage;
  fetchImpl?: FetchLike;
  // Only tests replace the microphone request.
  getStream?: () => Promise<MediaStream>;
  document?: Document;
}

export function createOffscreenHandler(options: OffscreenOptions) {
  const storage = options.storage ?? webStorage;
  const doc = options.document ?? document;
  let current: RecordingSession<TranscriptionResult> | null = null;
  // Kept once it succeeded; a failed one is asked again at the next start.
  const languages = keptOnSuccess<LanguagesInfo>();

  // Ticks and the limit are fire-and-forget: nobody listening is not an error.
  const send = (message: unknown) => {
    try {
      Promise.resolve(options.sendMessage(message)).catch(() => undefined);
    } catch {
      // The runtime may throw synchronously when the extension is reloading.
    }
  };

  async function startOffscreenRecording(): Promise<StartAnswer> {
    const token = await storage.get(STORAGE_KEYS.token);
    if (!token) return { ok: false, error: 'signed_out' };
    const api = createApi({ baseUrl: SERVER_URL, getToken: () => token, fetchImpl: options.fetchImpl });
    // The stored preferences of this moment, not of the stop.
    const preferences = languages(() => api.languages()).then((info) => loadPreferences(storage, info));

    current?.cancel();
    let lastSecond = -1;
    const session = createRecordingSession<TranscriptionResult>({
      getStream: options.getStream,
      transcribe: async (clip, signal, seconds) => {
        const { tone, language, translate } = await preferences;
        return api.transcribe(clip, tone, { language, translate, signal, seconds });
      },
      onTick: (seconds) => {
        if (seconds === lastSecond) return;
        lastSecond = seconds;
        send({ type: 'solvari:tick', seconds });
      },
      onLimit: () => send({ type: 'solvari:limit' }),
    });
    current = session;
    try {
      await session.start();
      return { ok: true };
    } catch (error) {
      // Whatever it got of the microphone goes back; a newer start may
      // already own the page, so only its own session is forgotten.
      session.cancel();
      if (current === session) current = null;
      if (error instanceof DOMException && error.name === 'NotAllowedError') return { ok: false, error: 'mic_denied' };
      return { ok: false, error: errorMessage(error) };
    }
  }

  async function stopOffscreenRecording(): Promise<StopAnswer> {
    const session = current;
    current = null;
    if (!session) return { text: '' };
    try {
      const result = await session.stop();
      return { text: result?.text || '' };
    } catch (error) {
      return { error: errorMessage(error), signedOut: isUnauthorized(error) };
    }
  }

  function cancelOffscreenRecording(): Record<string, never> {
    current?.cancel();
    current = null;
    return {};
  }

  // The page has no focus to use the asynchronous clipboard, so it copies the
  // old way; whether the browser allowed it is not reported back.
  function copyViaTextarea(text: string): void {
    const area = doc.createElement('textarea');
    area.value = text;
    doc.body.appendChild(area);
    try {
      area.select();
      doc.execCommand('copy');
    } catch {
      // A refused copy answers the same as a done one.
    } finally {
      area.remove();
    }
  }

  async function handleOffscreenMessage(message: OffscreenMessage): Promise<unknown> {
    switch (message.type) {
      case 'solvari:record-start':
        return startOffscreenRecording();
      case 'solvari:record-stop':
        return stopOffscreenRecording();
      case 'solvari:record-cancel':
        return cancelOffscreenRecording();
      case 'solvari:copy':
        copyViaTextarea(typeof message.text === 'string' ? message.text : String(message.text ?? ''));
        return {};
      default:
        return undefined;
    }
  }

  return { handleOffscreenMessage };
}

function isForThisPage(message: unknown): message is OffscreenMessage {
  return typeof message === 'object' && message !== null && (message as OffscreenMessage).target === OFFSCREEN_TARGET;
}

// Messages for other pages get no answer here, so their own listeners can
// answer them; ours are answered later through the reply callback.
export function listenForOffscreenMessages(
  runtime: Pick<ExtensionRuntime, 'onMessage'>,
  handle: (message: OffscreenMessage) => Promise<unknown>,
): void {
  runtime.onMessage.addListener((message, _sender, sendResponse) => {
    if (!isForThisPage(message)) return undefined;
    handle(message).then(sendResponse, () => sendResponse(undefined));
    return true;
  });
}

declare const chrome: { runtime?: ExtensionRuntime } | undefined;

const runtime = typeof chrome === 'undefined' ? undefined : chrome?.runtime;
if (runtime?.onMessage) {
  keepNoRequestTimings();
  const { handleOffscreenMessage } = createOffscreenHandler({ sendMessage: (m) => runtime.sendMessage(m) });
  listenForOffscreenMessages(runtime, handleOffscreenMessage);
}
