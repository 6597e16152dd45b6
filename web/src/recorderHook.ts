// The main window's recorder hook: one recording at a time with its state for
// display. Apart from the shared module because it needs React, which only
// the main window loads.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { getMicStream, MAX_RECORDING_SECONDS, pickMimeType, stopStream, TIMESLICE_MS } from './recording';

export type RecorderState = 'idle' | 'requesting' | 'recording' | 'uploading' | 'done' | 'error';

export interface RecorderOptions {
  // seconds: how long the clip was recorded.
  onAudio: (clip: Blob, seconds: number) => Promise<unknown> | unknown;
  getStream?: () => Promise<MediaStream>;
  maxSeconds?: number;
}

export interface Recorder {
  state: RecorderState;
  error: unknown;
  elapsed: number;
  start: () => Promise<void>;
  stop: () => void;
}

const FALLBACK_CLIP_TYPE = 'audio/webm';

interface Take {
  recorder: MediaRecorder;
  stream: MediaStream;
}

export function useRecorder({ onAudio, getStream = getMicStream, maxSeconds = MAX_RECORDING_SECONDS }: RecorderOptions): Recorder {
  const [state, setShownState] = useState<RecorderState>('idle');
  const [error, setError] = useState<unknown>(null);
  const [elapsed, setElapsed] = useState(0);
  // start/stop consult this copy, so two calls in one turn see each other.
  const stateNow = useRef<RecorderState>('idle');
  const cancelled = useRef(false);
  const take = useRef<Take | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const alive = useRef(true);
  const latestOnAudio = useRef(onAudio);

  useLayoutEffect(() => {
    latestOnAudio.current = onAudio;
  });

  const setState = useCallback((next: RecorderState) => {
    stateNow.current = next;
    if (alive.current) setShownState(next);
  }, []);

  const clearTimer = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  const stop = useCallback(() => {
    if (stateNow.current === 'requesting') {
      cancelled.current = true;
      return;
    }
    const current = take.current;
    if (current && current.recorder.state === 'recording') current.recorder.stop();
  }, []);

  const start = useCallback(async () => {
    // An owner that has gone cannot show or stop a recording: none is made for it.
    if (!alive.current) return;
    const now = stateNow.current;
    if (now === 'requesting' || now === 'recording' || now === 'uploading') return;
    setError(null);
    setElapsed(0);
    cancelled.current = false;
    setState('requesting');

    let stream: MediaStream;
    try {
      stream = await getStream();
    } catch (failure) {
      if (alive.current) setError(failure);
      setState('error');
      return;
    }
    if (cancelled.current) {
      stopStream(stream);
      setState('idle');
      return;
    }

    const chosen = pickMimeType();
    let recorder: MediaRecorder;
    const chunks: Blob[] = [];
    try {
      recorder = chosen ? new MediaRecorder(stream, { mimeType: chosen }) : new MediaRecorder(stream);
      recorder.ondataavailable = (event) => {
        if (event.data && event.data.size > 0) chunks.push(event.data);
      };
      recorder.onstop = () => {
        clearTimer();
        stopStream(stream);
        take.current = null;
        const clip = new Blob(chunks, { type: recorder.mimeType || chosen || FALLBACK_CLIP_TYPE });
        if (clip.size === 0) {
          setState('idle');
          return;
        }
        setState('uploading');
        const seconds = (Date.now() - startedAt) / 1000;
        Promise.resolve()
          .then(() => latestOnAudio.current(clip, seconds))
          .then(
            () => setState('done'),
            (failure) => {
              if (!alive.current) return;
              setError(failure);
              setState('error');
            },
          );
      };
      take.current = { recorder, stream };
      const startedAt = Date.now();
      timer.current = setInterval(() => {
        const seconds = Math.floor((Date.now() - startedAt) / 1000);
        if (alive.current) setElapsed(seconds);
        if (seconds >= maxSeconds) stop();
      }, TIMESLICE_MS);
      recorder.start(TIMESLICE_MS);
    } catch (failure) {
      // A recorder that cannot be made or started must not keep the
      // microphone open or leave the state hanging in "requesting".
      clearTimer();
      take.current = null;
      stopStream(stream);
      if (alive.current) setError(failure);
      setState('error');
      return;
    }
    setState('recording');
  }, [getStream, maxSeconds, setState, clearTimer, stop]);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      cancelled.current = true;
      clearTimer();
      const current = take.current;
      take.current = null;
      if (current) {
        // The audio is dropped: the owner is gone and would not want it sent.
        current.recorder.onstop = null;
        current.recorder.ondataavailable = null;
        if (current.recorder.state !== 'inactive') {
          try {
            current.recorder.stop();
          } catch {
            // already stopping
          }
        }
        stopStream(current.stream);
      }
    };
  }, [clearTimer]);

  return { state, error, elapsed, start, stop };
}
