// The first tab of the signed-in main window: dictation inside the window
// itself, with the weekly quota, the dictation options and the shortcut card.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type SyntheticEvent } from 'react';
import { formatElapsed } from '../../status';
import type { ApiClient, LanguagesInfo, UsageRecord } from '../../api/client';
import { errorMessage, isUnauthorized, isUnreadableAnswer } from '../../api/errors';
import { readNumber, readObject, readText, readUsage, usedUp } from '../../api/answers';
import { recheckUsage } from '../../api/usageRecheck';
import { STORAGE_KEYS } from '../../storage';
import { resolveLanguage, TONES, type Tone } from '../../preferences';
import type { Platform } from '../../platform/platform';
import { useRecorder, type RecorderState } from '../../recorderHook';
import { CopyIcon, MicIcon } from '../icons';
import { Switch } from '../Switch';
import { englishLanguageName, languageOptionLabel, readLanguages, resultLanguageNote } from './languages';
import { QuotaMeter } from './QuotaMeter';
import { ShortcutControls } from './ShortcutControls';
import { useWindowShown } from '../windowShown';

// A press held at least this long ends the recording when let go; a shorter
// one is a tap that leaves it running until the next press.
export const HOLD_THRESHOLD_MS = 300;
export const COPIED_MS = 1500;
export const TRANSLATE_WARNING = "Couldn't translate — showing the original.";
export const MIC_TAB_TEXT = 'Allow microphone access in the tab that just opened, then try again.';
export const COPY_FAILED_TEXT = "Couldn't copy automatically. Select the text and copy it manually.";
const TRANSLATION_OFF_TIP = "Translation isn't available on this server";

export interface RecordScreenProps {
  api: ApiClient;
  platform: Platform;
  onUnauthorized: () => void;
}

// A transcription as it came: what the service left out is absent here.
interface Transcript {
  text: string;
  word_count?: number;
  language?: string;
  translated: boolean;
  usage: UsageRecord | null;
}

function readTranscript(value: unknown): Transcript {
  const answer = readObject(value);
  return {
    // No text at all is no speech, as an empty one is.
    text: readText(answer.text) ?? '',
    word_count: readNumber(answer.word_count),
    language: readText(answer.language),
    translated: answer.translated === true,
    usage: readUsage(answer.usage),
  };
}

const ignore = () => undefined;
const isPressKey = (key: string) => key === ' ' || key === 'Enter';

// A press at the weekly limit waits for the service's count before the
// recorder is started; the button shows meanwhile that it was taken.
type TalkState = RecorderState | 'checking';

function talkLabel(state: TalkState, elapsed: number): string {
  switch (state) {
    case 'checking':
      return 'Checking your word limit…';
    case 'requesting':
      return 'Starting microphone…';
    case 'recording':
      return `Recording ${formatElapsed(elapsed)} · release or tap to finish`;
    case 'uploading':
      return 'Transcribing…';
    default:
      return 'Hold to talk';
  }
}

export function RecordScreen({ api, platform, onUnauthorized }: RecordScreenProps) {
  const [tone, setTone] = useState<Tone>('neutral');
  const [autoCopy, setAutoCopy] = useState(true);
  const [language, setLanguage] = useState('auto');
  const [translate, setTranslate] = useState(false);
  const [saveAudio, setSaveAudio] = useState(true);
  const [info, setInfo] = useState<LanguagesInfo | null>(null);
  const [usage, setUsage] = useState<UsageRecord | null>(null);
  const [result, setResult] = useState<Transcript | null>(null);
  const [banner, setBanner] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const pressedAt = useRef<number | null>(null);
  // The press waiting for the usage answer: when it went down, and whether
  // it was already let go as a tap. Replaced or cleared when the press is no
  // longer wanted, so the answer then starts nothing.
  const waiting = useRef<{ at: number; released: boolean } | null>(null);
  const [checking, setChecking] = useState(false);
  const shown = useRef(true);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const resultCard = useRef<HTMLDivElement>(null);

  const effectiveLanguage = resolveLanguage(language, info);
  const translationAvailable = info?.translation === true;
  const effectiveTranslate = translate && translationAvailable;

  // An expired sign-in signs out even when the screen has gone meanwhile;
  // anything else is only worth showing while the screen is there.
  const signOut = useRef(onUnauthorized);
  signOut.current = onUnauthorized;
  const report = useCallback((error: unknown) => {
    if (isUnauthorized(error)) signOut.current();
    else if (shown.current) setBanner(errorMessage(error));
  }, []);

  // Counts arrive from the mount's load, from each refresh and with each
  // transcription, not always in the order they were asked for: each takes a
  // number when it is asked for (a transcription's when it answers), and one
  // older than the count shown is dropped.
  const usageOrder = useRef({ asked: 0, shown: 0 });
  const askUsage = useCallback(() => ++usageOrder.current.asked, []);
  const showUsage = useCallback((asked: number, next: UsageRecord | null) => {
    if (next === null || !shown.current || asked <= usageOrder.current.shown) return;
    usageOrder.current.shown = asked;
    setUsage(next);
  }, []);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      waiting.current = null;
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    };
  }, []);

  const readSaveAudio = useCallback(() => {
    api.settings().then((s) => {
      const saved = readObject(s).save_audio;
      if (typeof saved === 'boolean' && shown.current) setSaveAudio(saved);
    }, report);
  }, [api, report]);

  useEffect(() => {
    const live = (apply: () => void) => () => {
      if (shown.current) apply();
    };
    const asked = askUsage();
    api.usage().then((u) => showUsage(asked, readUsage(u)), report);
    api.languages().then((l) => live(() => setInfo(readLanguages(l)))(), report);
    readSaveAudio();
    const { storage } = platform;
    Promise.all([
      storage.get(STORAGE_KEYS.tone),
      storage.get(STORAGE_KEYS.autoCopy),
      storage.get(STORAGE_KEYS.language),
      storage.get(STORAGE_KEYS.translate),
    ]).then(([storedTone, storedAutoCopy, storedLanguage, storedTranslate]) => {
      if (!shown.current) return;
      if ((TONES as readonly string[]).includes(storedTone ?? '')) setTone(storedTone as Tone);
      if (storedAutoCopy !== null && storedAutoCopy !== undefined) setAutoCopy(storedAutoCopy === 'true');
      if (storedLanguage) setLanguage(storedLanguage);
      if (storedTranslate !== null && storedTranslate !== undefined) setTranslate(storedTranslate === 'true');
    }, ignore);
    // Loaded afresh on every showing; the root gives a new client only with a new sign-in.
  }, [api, platform, report, askUsage, showUsage, readSaveAudio]);

  // Dictations from the pill change the count while this screen stays
  // mounted in a hidden or unfocused window: read it again when the window
  // comes back. Nobody asked for this read, so its failure is not shown (it
  // would come back at every click into the window and replace whatever the
  // banner says); the last count stays. An expired sign-in still signs out.
  const quiet = useCallback((error: unknown) => {
    if (isUnauthorized(error)) signOut.current();
  }, []);
  const refreshUsage = useCallback(() => {
    const asked = askUsage();
    api.usage().then((u) => showUsage(asked, readUsage(u)), quiet);
  }, [api, askUsage, showUsage, quiet]);
  useWindowShown(refreshUsage);

  // A new result lands below the options: bring it, with its Copy button, into view.
  useEffect(() => {
    if (result) resultCard.current?.scrollIntoView?.({ block: 'nearest' });
  }, [result]);

  const copyResult = useCallback(
    async (text: string) => {
      try {
        await platform.copyText(text);
      } catch {
        if (shown.current) setBanner(COPY_FAILED_TEXT);
        return;
      }
      if (!shown.current) return;
      setCopied(true);
      if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => {
        copiedTimer.current = null;
        if (shown.current) setCopied(false);
      }, COPIED_MS);
    },
    [platform],
  );

  // The recorder always calls the function of the latest render, so options
  // changed while recording apply to that recording.
  const recorder = useRecorder({
    onAudio: async (clip, seconds) => {
      const answer = readTranscript(
        await api.transcribe(clip, tone, { language: effectiveLanguage, translate: effectiveTranslate, seconds }),
      );
      showUsage(askUsage(), answer.usage);
      if (shown.current) {
        setResult(answer);
        if (effectiveTranslate && !answer.translated && answer.language !== 'en') setBanner(TRANSLATE_WARNING);
      }
      if (autoCopy && answer.text) await copyResult(answer.text);
    },
  });
  const { state, error, elapsed, start, stop } = recorder;

  useEffect(() => {
    if (state === 'error' && error !== null && error !== undefined) report(error);
  }, [state, error, report]);

  const dropWaiting = () => {
    waiting.current = null;
    setChecking(false);
  };

  const press = async () => {
    setBanner(null);
    if (waiting.current !== null) {
      // A second tap before the answer takes the first one back.
      dropWaiting();
      return;
    }
    if (state === 'recording' || state === 'requesting') {
      stop();
      pressedAt.current = null;
      return;
    }
    if (state === 'uploading') return;
    let held = true;
    // With the meter at the weekly limit the service would refuse the
    // recording: ask it first (the limit may have been raised, the week may
    // have turned) and record nothing while it still refuses. A slow answer
    // is not waited for long: the upload then finds out.
    if (usage !== null && usedUp(usage)) {
      const mine = { at: Date.now(), released: false };
      waiting.current = mine;
      setChecking(true);
      const asked = askUsage();
      const request = Promise.resolve().then(() => api.usage());
      // A count that comes late still updates the meter.
      request.then((u) => showUsage(asked, readUsage(u)), quiet);
      const recheck = await recheckUsage(request);
      // Let go as a hold, tapped again, or the screen left meanwhile.
      if (waiting.current !== mine) return;
      dropWaiting();
      if (recheck.kind === 'unauthorized') return; // signed out above
      if (recheck.kind === 'refused') {
        report(recheck.refusal);
        return;
      }
      held = !mine.released;
    }
    let allowed: boolean;
    try {
      allowed = await platform.ensureMicPermission();
    } catch (failure) {
      report(failure);
      return;
    }
    if (!allowed) {
      if (shown.current) setBanner(MIC_TAB_TEXT);
      return;
    }
    // A tap let go while the service was asked leaves the recording running
    // until the next press.
    pressedAt.current = held ? Date.now() : null;
    void start();
  };

  const release = () => {
    const pending = waiting.current;
    if (pending !== null) {
      if (pending.released) return;
      // A hold let go before the answer wanted a recording that is over now;
      // a tap still records once the answer allows it.
      if (Date.now() - pending.at >= HOLD_THRESHOLD_MS) dropWaiting();
      else pending.released = true;
      return;
    }
    const at = pressedAt.current;
    pressedAt.current = null;
    if (at !== null && Date.now() - at >= HOLD_THRESHOLD_MS) stop();
  };

  const suppress = (e: SyntheticEvent) => e.preventDefault();
  const onKeyDown = (e: KeyboardEvent) => {
    if (!isPressKey(e.key)) return;
    e.preventDefault();
    if (!e.repeat) void press();
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (!isPressKey(e.key)) return;
    e.preventDefault();
    release();
  };

  const store = (key: string, value: string) => {
    platform.storage.set(key, value).catch(ignore);
  };

  const changeSaveAudio = (on: boolean) => {
    setSaveAudio(on);
    api.updateSettings({ save_audio: on }).catch((failure) => {
      // An answer that came but could not be read may hold the new value:
      // the switch shows what the service holds, read again.
      if (isUnreadableAnswer(failure)) readSaveAudio();
      else if (shown.current) setSaveAudio(!on);
      report(failure);
    });
  };

  const shownState: TalkState = checking ? 'checking' : state;

  const showAuto = !info || info.auto_detect === true;
  const languages = info && Array.isArray(info.languages) ? info.languages : [];
  // The select shows the language each recording is sent with, also when no
  // option names it: a stored code while the list is missing, or "en" on a
  // service that neither detects languages nor lists English.
  const unlisted =
    !(showAuto && effectiveLanguage === 'auto') && !languages.some((entry) => entry.code === effectiveLanguage);

  return (
    <section className="record">
      <QuotaMeter usage={usage} />
      <div className="talk-wrap">
        <button
          type="button"
          className={`talk ${shownState}`}
          disabled={state === 'uploading'}
          onPointerDown={(e) => {
            e.preventDefault();
            void press();
          }}
          onPointerUp={release}
          onPointerLeave={release}
          onKeyDown={onKeyDown}
          onKeyUp={onKeyUp}
          onContextMenu={suppress}
        >
          <span className="talk-circle" aria-hidden="true">
            {state === 'uploading' ? <span className="spinner" /> : <MicIcon />}
          </span>
          <span className="talk-label">{talkLabel(shownState, elapsed)}</span>
        </button>
      </div>
      <p className="hint">Hold to talk, or tap once to start and again to stop.</p>
      {banner !== null && (
        <p className="banner" role="alert">
          {banner}
        </p>
      )}
      <div className="controls card">
        <label>
          Tone
          <select
            value={tone}
            onChange={(e) => {
              const next = e.target.value as Tone;
              setTone(next);
              store(STORAGE_KEYS.tone, next);
            }}
          >
            {TONES.map((t) => (
              <option key={t} value={t}>
                {t}
              </option>
            ))}
          </select>
        </label>
        <label>
          Language
          <select
            value={effectiveLanguage}
            disabled={!info}
            onChange={(e) => {
              setLanguage(e.target.value);
              store(STORAGE_KEYS.language, e.target.value);
            }}
          >
            {showAuto && <option value="auto">Auto-detect</option>}
            {unlisted && <option value={effectiveLanguage}>{englishLanguageName(effectiveLanguage)}</option>}
            {languages.map((entry) => (
              <option key={entry.code} value={entry.code}>
                {languageOptionLabel(entry.code, entry.name)}
              </option>
            ))}
          </select>
        </label>
        <div className="toggles">
          <Switch
            checked={autoCopy}
            onChange={(e) => {
              setAutoCopy(e.target.checked);
              store(STORAGE_KEYS.autoCopy, String(e.target.checked));
            }}
          >
            Auto-copy
          </Switch>
          <Switch
            checked={effectiveTranslate}
            disabled={!translationAvailable}
            title={translationAvailable ? undefined : TRANSLATION_OFF_TIP}
            onChange={(e) => {
              setTranslate(e.target.checked);
              store(STORAGE_KEYS.translate, String(e.target.checked));
            }}
          >
            Translate to English
          </Switch>
          <Switch checked={saveAudio} onChange={(e) => changeSaveAudio(e.target.checked)}>
            Save recordings
          </Switch>
          <p className="meta toggle-note">Recordings are saved to improve accuracy. Turn off anytime.</p>
        </div>
      </div>
      <ShortcutControls shortcuts={platform.shortcuts} />
      {result && (
        <div className="result card" ref={resultCard}>
          {result.text !== '' ? (
            <>
              <textarea readOnly rows={6} dir="auto" value={result.text} />
              <div className="result-actions">
                <span className="meta">
                  {result.word_count === undefined ? '' : `${result.word_count} words · `}
                  {resultLanguageNote(result)}
                </span>
                <button type="button" className="primary small" onClick={() => void copyResult(result.text)}>
                  {copied ? (
                    'Copied ✓'
                  ) : (
                    <>
                      <CopyIcon />
                      Copy
                    </>
                  )}
                </button>
              </div>
            </>
          ) : (
            <p className="meta">No speech detected.</p>
          )}
        </div>
      )}
    </section>
  );
}
