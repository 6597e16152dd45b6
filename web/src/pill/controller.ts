// The pill page's dictation controller: the dictation shortcut starts and
// stops a recording from whatever application has the focus, Escape cancels,
// the text goes into that application (or onto the clipboard), and the pill
// shows where it stands.
import { createRecordingSession, type RecordingSession, type RecordingSessionOptions, type SessionPhase } from '../session';
import type { ApiClient, LanguagesInfo, TranscriptionResult } from '../api/client';
import { readUsage, usedUp } from '../api/answers';
import { recheckUsage } from '../api/usageRecheck';
import { ApiError, errorMessage, isUnauthorized } from '../api/errors';
import { keptOnSuccess } from '../api/keptOnSuccess';
import type { KeyValueStorage } from '../storage';
import { loadPreferences } from '../preferences';
import { createHotkeyGesture } from './gesture';
import { pillText, statusDismissDelay, type PillStatus } from './pillStatus';

export const CANCEL_SHORTCUT = 'Escape';

// Neither the paste nor the copy after it placed the words anywhere; the
// service has kept them.
export const NOT_PLACED_TEXT = "Your words couldn't be pasted or copied. They are in History.";

export type ShortcutState = 'Pressed' | 'Released';

// The controller's view of the shell.
export interface PillUi {
  readonly mac: boolean;
  register(accelerator: string, onState: (state: ShortcutState) => void): Promise<void>;
  unregister(accelerator: string): Promise<void>;
  show(): Promise<void>;
  hide(): Promise<void>;
  paste(text: string): Promise<void>;
  copy(text: string): Promise<void>;
  openMain(): Promise<void>;
  rememberFocus(): Promise<void>;
  render(text: string): void;
}

// What the controller uses of the service client.
export type DictationApi = Pick<ApiClient, 'languages' | 'transcribe' | 'usage'>;

export type SessionFactory = (
  options: RecordingSessionOptions<TranscriptionResult>,
) => RecordingSession<TranscriptionResult>;

export interface DictationControllerOptions {
  getApi: () => Promise<DictationApi | null | undefined>;
  storage: KeyValueStorage;
  createSession?: SessionFactory;
}

export interface ShortcutAnswer {
  ok: boolean;
  reason?: 'taken';
}

export interface DictationController {
  setShortcut(accelerator: string): Promise<ShortcutAnswer>;
  dispose(): void;
}

// A paste rejection worth showing as it is; every other one ends as copied.
export function pasteErrorText(rejection: unknown): string | null {
  return typeof rejection === 'string' && rejection.startsWith('Allow ') ? rejection : null;
}

export function createDictationController(ui: PillUi, options: DictationControllerOptions): DictationController {
  const createSession: SessionFactory = options.createSession ?? ((o) => createRecordingSession(o));
  const gesture = createHotkeyGesture();
  let phase: SessionPhase = 'idle';
  let currentSession: RecordingSession<TranscriptionResult> | null = null;
  let starting: Promise<boolean> | null = null;
  let currentAccelerator: string | null = null;
  let cancelRegistered = false;
  let dismissTimer: ReturnType<typeof setTimeout> | null = null;
  const languagesRequest = keptOnSuccess<LanguagesInfo>();
  // Advanced by every start and every cancel, so a start that is still
  // waiting (for the focus, the token, the window) sees that it was cancelled
  // before it has a session to compare.
  let dictation = 0;
  // Set when the service said that the week's words are used up (an answer's
  // count at the limit, or a refusal for the quota): a press then asks the
  // service first, so no speech is recorded only to be refused, and a limit
  // raised or a week turned meanwhile is seen at the next press.
  let quotaUsedUp = false;

  const renderStatus = (status: PillStatus) => ui.render(pillText(status, { mac: ui.mac, canHold: true }));

  function clearDismissTimer() {
    if (dismissTimer !== null) clearTimeout(dismissTimer);
    dismissTimer = null;
  }

  async function releaseCancelShortcut(): Promise<void> {
    if (!cancelRegistered) return;
    cancelRegistered = false;
    try {
      await ui.unregister(CANCEL_SHORTCUT);
    } catch {
      // Nothing to do: the next dictation registers it again.
    }
  }

  function finishDictation(status: PillStatus) {
    phase = 'idle';
    currentSession = null;
    void releaseCancelShortcut();
    renderStatus(status);
    const delay = statusDismissDelay(status);
    clearDismissTimer();
    if (delay !== null) {
      dismissTimer = setTimeout(() => {
        dismissTimer = null;
        ui.hide().catch(() => undefined);
      }, delay);
    }
  }

  function failDictation(error: unknown) {
    if (isUnauthorized(error)) {
      // The stored token is left alone: the main window decides about it.
      finishDictation({ kind: 'signed_out' });
      ui.openMain().catch(() => undefined);
    } else {
      finishDictation({ kind: 'error', message: errorMessage(error) });
    }
  }

  function cancelDictation() {
    if (phase === 'idle') return;
    dictation++;
    currentSession?.cancel();
    currentSession = null;
    phase = 'idle';
    clearDismissTimer();
    void releaseCancelShortcut();
    ui.hide().catch(() => undefined);
  }

  // A press that records nothing: the pill comes up with its text already
  // given (never with an old one, or none), and goes away after the usual delay.
  async function refuseDictation(status: PillStatus): Promise<void> {
    const mine = dictation;
    renderStatus(status);
    await ui.show();
    if (dictation !== mine) return;
    finishDictation(status);
    if (status.kind === 'signed_out') ui.openMain().catch(() => undefined);
  }

  // The refusal the service would give an upload now, or null when the week
  // has words left, the count cannot be read, or no answer came in time (then
  // the upload finds out).
  async function quotaRefusalNow(client: DictationApi): Promise<ApiError | null> {
    const recheck = await recheckUsage(Promise.resolve().then(() => client.usage()));
    switch (recheck.kind) {
      case 'refused':
        return recheck.refusal;
      case 'unauthorized':
        return recheck.error;
      case 'allowed':
        quotaUsedUp = false;
        return null;
      default:
        return null;
    }
  }

  async function beginDictation(): Promise<boolean> {
    phase = 'recording';
    clearDismissTimer();
    const mine = ++dictation;
    const stillMine = () => dictation === mine;
    try {
      // First, so the shell records the application that has the focus now.
      try {
        await ui.rememberFocus();
      } catch {
        // The paste then goes wherever the focus is.
      }
      const client = await options.getApi();
      if (!stillMine()) return false;
      if (!client) {
        await refuseDictation({ kind: 'signed_out' });
        return false;
      }
      if (quotaUsedUp) {
        const refusal = await quotaRefusalNow(client);
        if (!stillMine()) return false;
        if (refusal !== null) {
          await refuseDictation(isUnauthorized(refusal) ? { kind: 'signed_out' } : { kind: 'error', message: errorMessage(refusal) });
          return false;
        }
      }
      const preferences = languagesRequest(() => client.languages()).then((info) =>
        loadPreferences(options.storage, info),
      );
      preferences.catch(() => undefined); // surfaces through transcribe instead

      const session = createSession({
        transcribe: async (clip, signal, seconds) => {
          const p = await preferences;
          try {
            const result = await client.transcribe(clip, p.tone, { language: p.language, translate: p.translate, signal, seconds });
            const usage = readUsage(result?.usage);
            if (usage !== null) quotaUsedUp = usedUp(usage);
            return result;
          } catch (error) {
            if (error instanceof ApiError && error.code === 'quota_exceeded') quotaUsedUp = true;
            throw error;
          }
        },
        onTick: (seconds) => {
          if (currentSession === session && phase === 'recording') renderStatus({ kind: 'listening', seconds });
        },
        onLimit: () => {
          if (currentSession === session) void endDictation();
        },
      });
      currentSession = session;
      renderStatus({ kind: 'listening', seconds: 0 });
      await ui.show();

      if (!cancelRegistered && stillMine()) {
        cancelRegistered = true;
        try {
          await ui.register(CANCEL_SHORTCUT, (state) => {
            if (state === 'Pressed') cancelDictation();
          });
        } catch {
          cancelRegistered = false;
        }
      }
      // A cancel while the window was shown: never open the microphone for a
      // dictation nobody owns any more.
      if (currentSession !== session) return false;
      try {
        await session.start();
      } catch (error) {
        // A start that failed half-way (the microphone granted, the recorder
        // refused) must not leave the microphone with a session nobody holds.
        session.cancel();
        if (currentSession === session) failDictation(error);
        return false;
      }
      return currentSession === session;
    } catch (error) {
      if (stillMine()) failDictation(error);
      return false;
    }
  }

  async function endDictation(): Promise<void> {
    if (phase !== 'recording' || starting === null) return;
    phase = 'transcribing';
    const mine = dictation;
    const noted = currentSession;
    let started = false;
    try {
      started = await starting;
    } catch {
      started = false;
    }
    // A stop that came before the session existed belongs to the session that
    // the same dictation created meanwhile.
    const session = noted ?? (dictation === mine ? currentSession : null);
    if (!started || session === null || currentSession !== session) return;
    renderStatus({ kind: 'working' });
    let result: TranscriptionResult | null;
    try {
      result = await session.stop();
    } catch (error) {
      if (currentSession === session) failDictation(error);
      return;
    }
    if (currentSession !== session) return;
    const text = result?.text;
    if (!text) {
      finishDictation({ kind: 'no_speech' });
      return;
    }
    try {
      await ui.paste(text);
    } catch (rejection) {
      if (currentSession !== session) return;
      let copied = true;
      try {
        await ui.copy(text);
      } catch {
        copied = false;
      }
      if (currentSession !== session) return;
      const shown = pasteErrorText(rejection);
      if (!copied) finishDictation({ kind: 'error', message: NOT_PLACED_TEXT });
      else finishDictation(shown !== null ? { kind: 'error', message: shown } : { kind: 'copied' });
      return;
    }
    if (currentSession !== session) return;
    finishDictation({ kind: 'inserted' });
  }

  function onShortcutState(state: ShortcutState) {
    const answer = state === 'Pressed' ? gesture.pressed(phase) : gesture.released(phase);
    if (answer === 'start') starting = beginDictation();
    else if (answer === 'stop') void endDictation();
  }

  async function setShortcut(accelerator: string): Promise<ShortcutAnswer> {
    if (accelerator === currentAccelerator) return { ok: true };
    const old = currentAccelerator;
    if (old !== null) {
      try {
        await ui.unregister(old);
      } catch {
        // Registering the new one is what counts.
      }
    }
    try {
      await ui.register(accelerator, onShortcutState);
      currentAccelerator = accelerator;
      return { ok: true };
    } catch {
      if (old !== null) {
        try {
          await ui.register(old, onShortcutState);
        } catch {
          // Nothing is held now: choosing the old one again must really
          // register it, not answer ok for a shortcut that does nothing.
          if (currentAccelerator === old) currentAccelerator = null;
        }
      }
      return { ok: false, reason: 'taken' };
    }
  }

  function dispose() {
    cancelDictation();
    if (currentAccelerator !== null) {
      ui.unregister(currentAccelerator).catch(() => undefined);
      currentAccelerator = null;
    }
  }

  return { setShortcut, dispose };
}
