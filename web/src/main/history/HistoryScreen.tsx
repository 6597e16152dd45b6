// The History tab: the user's last 50 dictations, a click copies an entry's
// text, and a kept recording can be played back.
import { useEffect, useRef, useState } from 'react';
import { errorMessage, isUnauthorized, type ApiClient, type HistoryItem, type Platform } from '../../useRecorder';
import { englishLanguageName } from '../record/languages';

type ItemId = HistoryItem['id'];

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

function statusOf(item: HistoryItem) {
  return Object.prototype.hasOwnProperty.call(HISTORY_STATUS, item.status) ? HISTORY_STATUS[item.status] : undefined;
}

export function formatAudioSeconds(seconds: number | null): string {
  if (seconds === null) return '';
  const whole = Math.floor(seconds + 0.5);
  const rest = whole % 60;
  return `${Math.floor(whole / 60)}:${rest < 10 ? '0' : ''}${rest}`;
}

function localDateTime(text: string): string {
  const when = new Date(text);
  // An unreadable time is shown as the service sent it rather than "Invalid Date".
  return Number.isNaN(when.getTime()) ? text : when.toLocaleString();
}

export function historyMeta(item: HistoryItem): string {
  let meta = localDateTime(item.created_at);
  if (!statusOf(item)) meta += `${SEP}${item.word_count} words`;
  const language = item.language ? englishLanguageName(item.language) : undefined;
  if (language) meta += `${SEP}${language}`;
  if (item.translated) meta += language ? ' (translated)' : `${SEP}translated`;
  return meta;
}

export interface HistoryScreenProps {
  api: ApiClient;
  platform: Pick<Platform, 'copyText'>;
  onUnauthorized: () => void;
}

export function HistoryScreen({ api, platform, onUnauthorized }: HistoryScreenProps) {
  const [items, setItems] = useState<HistoryItem[] | null>(null);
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

  useEffect(() => {
    api.history(HISTORY_LIMIT).then(
      (answer) => {
        if (mounted.current) setItems(answer.items);
      },
      (err) => {
        if (!mounted.current) return;
        if (isUnauthorized(err)) onUnauthorized();
        else setBanner(errorMessage(err));
      },
    );
  }, [api, onUnauthorized]);

  const copy = (item: HistoryItem) => {
    platform.copyText(item.text).then(
      () => mounted.current && setBanner(COPIED),
      () => mounted.current && setBanner(COPY_FAILED),
    );
  };

  const togglePlayback = async (item: HistoryItem) => {
    const attempt = ++sequence.current;
    const current = () => mounted.current && sequence.current === attempt;
    const { id } = item;

    if (playingRef.current === id) {
      player.current?.pause();
      setPlaying(null);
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
        {items.map((item) => {
          const status = statusOf(item);
          const isPlaying = playing === item.id;
          return (
            <li key={item.id}>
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
                {item.has_audio && (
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
              {entryError !== null && entryError.id === item.id && (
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
