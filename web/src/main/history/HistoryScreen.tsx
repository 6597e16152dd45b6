// The History tab: the user's last 50 dictations, a click copies an entry's
// text, and a kept recording can be played back.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ApiClient, HistoryItem } from '../../api/client';
import { errorMessage, isUnauthorized, localDateTime } from '../../api/errors';
import { readList, readNumber, readObject, readText } from '../../api/answers';
import type { Platform } from '../../platform/platform';
import { englishLanguageName } from '../record/languages';
import { useWindowShown } from '../windowShown';

type ItemId = HistoryItem['id'];

// One entry as it came: a field the service left out is absent here.
export interface HistoryEntry {
  // Absent when the service sent no usable id: the entry is shown, but its
  // recording cannot be asked for.
  id?: ItemId;
  created_at?: string;
  status?: string;
  text: string;
  word_count?: number;
  language?: string;
  translated: boolean;
  has_audio: boolean;
  audio_seconds?: number | null;
}

// Statuses of dictations that produced no usable text.
export const HISTORY_STATUS: Readonly<Record<string, { label: string; text: string }>> = {
  stt_failed: { label: 'Failed', text: "Couldn't transcribe this recording" },
  cleanup_failed: { label: 'Failed', text: "Couldn't transcribe this recording" },
  no_speech: { label: 'No speech', text: 'No speech detected' },
};

const HISTORY_LIMIT = 50;
const SEP = ' \u00b7 ';
const COPIED = 'Copied.';
const COPY_FAILED = "Couldn't copy. Select the text and copy it manually.";
export const HISTORY_UNREADABLE = "Couldn't load your history. Please try again.";

function readId(value: unknown): ItemId | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : readText(value) || undefined;
}

// The entries of a history answer, or null when it holds no list at all.
export function readHistory(answer: unknown): HistoryEntry[] | null {
  const items = readList(readObject(answer).items);
  if (!items) return null;
  return items
    .filter((value) => typeof value === 'object' && value !== null && !Array.isArray(value))
    .map((value) => {
      const item = readObject(value);
      return {
        id: readId(item.id),
        created_at: readText(item.created_at),
        status: readText(item.status),
        text: readText(item.text) ?? '',
        word_count: readNumber(item.word_count),
        language: readText(item.language),
        translated: item.translated === true,
        has_audio: item.has_audio === true,
        audio_seconds: readNumber(item.audio_seconds) ?? null,
      };
    });
}

function statusOf(item: Pick<HistoryEntry, 'status'>) {
  const { status } = item;
  return status !== undefined && Object.prototype.hasOwnProperty.call(HISTORY_STATUS, status)
    ? HISTORY_STATUS[status]
    : undefined;
}

export function formatAudioSeconds(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '';
  // No recording is shorter than nothing.
  const whole = Math.max(0, Math.floor(seconds + 0.5));
  const rest = whole % 60;
  return `${Math.floor(whole / 60)}:${rest < 10 ? '0' : ''}${rest}`;
}

export function historyMeta(item: Omit<HistoryEntry, 'text' | 'has_audio'>): string {
  // Parts the answer left out are left out of the line, with their separator.
  const parts: string[] = [];
  if (item.created_at) parts.push(localDateTime(item.created_at));
  if (!statusOf(item) && item.word_count !== undefined) parts.push(`${item.word_count} words`);
  const language = item.language ? englishLanguageName(item.language) : undefined;
  if (language) parts.push(item.translated ? `${language} (translated)` : language);
  else if (item.translated) parts.push('translated');
  return parts.join(SEP);
}

export interface HistoryScreenProps {
  api: ApiClient;
  platform: Pick<Platform, 'copyText'>;
  onUnauthorized: () => void;
}

export function HistoryScreen({ api, platform, onUnauthorized }: HistoryScreenProps) {
  const [items, setItems] = useState<HistoryEntry[] | null>(null);
  const [banner, setBanner] = useState<string | null>(null);
  const [playing, setPlayingState] = useState<ItemId | null>(null);
  const [loading, setLoading] = useState<ItemId | null>(null);
  const [entryError, setEntryError] = useState<{ id: ItemId; message: string } | null>(null);

  // Playback bookkeeping lives in refs: the handlers read the latest values,
  // not the ones of the render that created them.
  const playingRef = useRef<ItemId | null>(null);
  const player = useRef<HTMLAudioElement | null>(null);
  const urls = useRef(new Map<ItemId, string>());
  const sequence = useRef(0);
  const mounted = useRef(false);

  const setPlaying = (id: ItemId | null) => {
    playingRef.current = id;
    setPlayingState(id);
  };

  useEffect(() => {
    mounted.current = true;
    const cache = urls.current;
    return () => {
      mounted.current = false;
      player.current?.pause();
      for (const url of cache.values()) URL.revokeObjectURL(url);
      cache.clear();
    };
  }, []);

  // Reads of the list are numbered when asked for: an answer older than the
  // list shown is dropped.
  const reads = useRef({ asked: 0, shown: 0 });
  // A read nobody asked for (the window coming back, quiet) shows no failure
  // and keeps the list shown; an expired sign-in still signs out.
  const load = useCallback(
    (quiet: boolean) => {
      const asked = ++reads.current.asked;
      const current = () => mounted.current && asked > reads.current.shown;
      api.history(HISTORY_LIMIT).then(
        (answer) => {
          if (!current()) return;
          const entries = readHistory(answer);
          if (entries === null) {
            if (!quiet) setBanner(HISTORY_UNREADABLE);
            return;
          }
          // The first list replaces the failure shown before it.
          if (reads.current.shown === 0) setBanner(null);
          reads.current.shown = asked;
          setItems(entries);
        },
        (err) => {
          if (!mounted.current) return;
          if (isUnauthorized(err)) onUnauthorized();
          else if (!quiet && current()) setBanner(errorMessage(err));
        },
      );
    },
    [api, onUnauthorized],
  );

  useEffect(() => load(false), [load]);
  const reload = useCallback(() => load(true), [load]);
  useWindowShown(reload);

  const copy = (item: HistoryEntry) => {
    platform.copyText(item.text).then(
      () => mounted.current && setBanner(COPIED),
      () => mounted.current && setBanner(COPY_FAILED),
    );
  };

  const togglePlayback = async (item: HistoryEntry) => {
    const { id } = item;
    if (id === undefined) return;
    const attempt = ++sequence.current;
    const current = () => mounted.current && sequence.current === attempt;

    if (playingRef.current === id) {
      player.current?.pause();
      setPlaying(null);
      // A recording still being fetched for another entry was superseded by
      // this click and its answer will be dropped: its button must not stay
      // disabled waiting for it.
      setLoading(null);
      return;
    }
    player.current?.pause();
    setEntryError(null);

    try {
      let url = urls.current.get(id);
      if (url === undefined) {
        setLoading(id);
        const audio = await api.historyAudio(id);
        // A later click took over: its answer is the one that counts.
        if (!current()) return;
        url = URL.createObjectURL(audio);
        urls.current.set(id, url);
      }
      const audio = new Audio(url);
      audio.onended = () => {
        if (playingRef.current === id) setPlaying(null);
      };
      player.current = audio;
      setPlaying(id);
      await audio.play();
    } catch (err) {
      if (!current()) return;
      setPlaying(null);
      if (isUnauthorized(err)) onUnauthorized();
      else setEntryError({ id, message: errorMessage(err) });
    } finally {
      if (current()) setLoading(null);
    }
  };

  if (items === null) {
    return banner === null ? (
      <p className="meta">Loading…</p>
    ) : (
      <p className="banner" role="alert">
        {banner}
      </p>
    );
  }
  if (items.length === 0) {
    return (
      <div className="empty card">
        <strong>No dictations yet</strong>
        <p className="meta">Your recordings will show up here.</p>
      </div>
    );
  }
  return (
    <section className="history">
      {banner !== null && (
        <p className="banner" role="status">
          {banner}
        </p>
      )}
      <ul>
        {items.map((item, index) => {
          const status = statusOf(item);
          const isPlaying = item.id !== undefined && playing === item.id;
          return (
            <li key={item.id ?? `entry-${index}`}>
              <div className="history-row">
                {status ? (
                  <div className="history-item failed">
                    <p>
                      <span className="badge">{status.label}</span> {status.text}
                    </p>
                    <p className="meta">{historyMeta(item)}</p>
                  </div>
                ) : (
                  <button type="button" className="history-item" title="Copy" onClick={() => copy(item)}>
                    <span dir="auto">{item.text === '' ? '(no speech)' : item.text}</span>
                    <span className="meta">{historyMeta(item)}</span>
                    <span className="copy-hint" aria-hidden="true">
                      Click to copy
                    </span>
                  </button>
                )}
                {item.has_audio && item.id !== undefined && (
                  <button
                    type="button"
                    className="play"
                    aria-label={isPlaying ? 'Pause recording' : 'Play recording'}
                    disabled={loading === item.id}
                    onClick={() => void togglePlayback(item)}
                  >
                    <span aria-hidden="true">{isPlaying ? '\u275a\u275a' : '\u25b6'}</span>
                    <span className="meta">{formatAudioSeconds(item.audio_seconds)}</span>
                  </button>
                )}
              </div>
              {entryError !== null && item.id !== undefined && entryError.id === item.id && (
                <p className="meta item-error" role="alert">
                  {entryError.message}
                </p>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
