// A recorder without user interface: one clip at a time from the microphone,
// elapsed seconds every 250 ms, one report at the length limit, the clip
// handed to the owner's transcription, and a cancel that can come at any
// moment without a late result leaking out. Shared by the pill page and the
// browser-extension recorder page.
import { getMicStream, MAX_RECORDING_SECONDS, pickMimeType, stopStream, TIMESLICE_MS } from './recording';

export type SessionPhase = 'idle' | 'recording' | 'transcribing';

export interface RecordingSessionOptions<R> {
  // The signal ends when the session is cancelled during the transcription;
  // seconds is how long the clip was recorded.
  transcribe: (clip: Blob, signal: AbortSignal, seconds: number) => Promise<R>;
  getStream?: () => Promise<MediaStream>;
  maxSeconds?: number;
  onTick?: (seconds: number) => void;
  onLimit?: () => void;
}

export interface RecordingSession<R> {
  readonly phase: SessionPhase;
  start(): Promise<void>;
  stop(): Promise<R | null>;
  cancel(): void;
}

// Everything one recording owns. A recorder's late events (its last data piece
// after a cancel, its stop event after a cancel overtook the stop) only ever
// touch their own recording, never a later one.
interface Recording {
  stream: MediaStream;
  recorder: MediaRecorder | null;
  timer: ReturnType<typeof setInterval> | null;
  chunks: Blob[];
  // When the recorder started, or null before.
  startedAt: number | null;
  // Set while a stop waits for the recorder's stop event: ends that wait.
  finish: (() => void) | null;
}

// Stops the timer and every track, and lets go of the recorder's handlers so
// nothing of this recording is kept alive by the recorder or the stream.
function release(recording: Recording): void {
  if (recording.timer !== null) clearInterval(recording.timer);
  recording.timer = null;
  stopStream(recording.stream);
  const recorder = recording.recorder;
  if (recorder) {
    recorder.ondataavailable = null;
    recorder.onstop = null;
  }
}

export function createRecordingSession<R>(options: RecordingSessionOptions<R>): RecordingSession<R> {
  const getStream = options.getStream ?? getMicStream;
  const maxSeconds = options.maxSeconds ?? MAX_RECORDING_SECONDS;
  let phase: SessionPhase = 'idle';
  let generation = 0;
  let current: Recording | null = null;
  // The recording a stop is finishing, so a cancel can release it at once.
  let finishing: Recording | null = null;
  // True while a start waits for the microphone.
  let awaitingStream = false;
  // The transcription under way: a cancel ends its upload, so the service
  // does not transcribe, store and count a clip nobody wants any more.
  let transcription: AbortController | null = null;

  async function start(): Promise<void> {
    if (phase !== 'idle') return;
    phase = 'recording';
    const mine = ++generation;
    let stream: MediaStream;
    awaitingStream = true;
    try {
      stream = await getStream();
    } catch (error) {
      if (generation === mine) {
        awaitingStream = false;
        phase = 'idle';
      }
      throw error;
    }
    if (generation !== mine) {
      stopStream(stream);
      return;
    }
    awaitingStream = false;
    const recording: Recording = { stream, recorder: null, timer: null, chunks: [], startedAt: null, finish: null };
    current = recording;

    try {
      const mimeType = pickMimeType();
      const recorder = mimeType ? new MediaRecorder(stream, { mimeType }) : new MediaRecorder(stream);
      recording.recorder = recorder;
      recorder.ondataavailable = (event: BlobEvent) => {
        if (event.data && event.data.size > 0) recording.chunks.push(event.data);
      };

      const startedAt = Date.now();
      recording.startedAt = startedAt;
      let limitReported = false;
      recording.timer = setInterval(() => {
        const elapsed = Math.floor((Date.now() - startedAt) / 1000);
        options.onTick?.(elapsed);
        if (elapsed >= maxSeconds && !limitReported) {
          limitReported = true;
          options.onLimit?.();
        }
      }, TIMESLICE_MS);
      recorder.start(TIMESLICE_MS);
    } catch (error) {
      // Nothing records: the microphone goes back at once. The recording stays
      // current, so a stop still ends it (with none) and a cancel still works.
      release(recording);
      throw error;
    }
  }

  function finish(recording: Recording | null): Promise<Blob> {
    return new Promise((resolve) => {
      const recorder = recording?.recorder ?? null;
      const type = recorder?.mimeType || 'audio/webm';
      let settled = false;
      const done = () => {
        if (settled) return;
        settled = true;
        if (recording) {
          release(recording);
          recording.finish = null;
          if (finishing === recording) finishing = null;
        }
        const clip = new Blob(recording?.chunks ?? [], { type });
        if (recording) recording.chunks = [];
        resolve(clip);
      };
      if (!recorder || recorder.state === 'inactive') {
        done();
        return;
      }
      recording!.finish = done;
      finishing = recording;
      recorder.onstop = done;
      try {
        recorder.stop();
      } catch {
        done();
      }
    });
  }

  async function stop(): Promise<R | null> {
    if (phase !== 'recording') return null;
    if (awaitingStream) {
      // Outside the owner's contract (it awaits start first): drop the pending
      // start so the stream it gets is released instead of recording unowned.
      cancel();
      return null;
    }
    phase = 'transcribing';
    const mine = generation;
    const recording = current;
    current = null;
    const seconds = recording?.startedAt != null ? (Date.now() - recording.startedAt) / 1000 : 0;
    try {
      const clip = await finish(recording);
      if (generation !== mine || clip.size === 0) return null;
      const abort = new AbortController();
      transcription = abort;
      try {
        const result = await options.transcribe(clip, abort.signal, seconds);
        return generation === mine ? result : null;
      } finally {
        if (transcription === abort) transcription = null;
      }
    } finally {
      if (generation === mine) phase = 'idle';
    }
  }

  function cancel(): void {
    generation++;
    phase = 'idle';
    awaitingStream = false;
    transcription?.abort();
    transcription = null;
    // A recording being finished is let go at once too, not at the
    // recorder's stop event: its stop then gives none.
    const ending = finishing;
    finishing = null;
    if (ending) {
      ending.chunks = [];
      ending.finish?.();
    }
    const recording = current;
    current = null;
    if (!recording) return;
    const recorder = recording.recorder;
    release(recording);
    recording.chunks = [];
    if (recorder && recorder.state !== 'inactive') {
      try {
        recorder.stop();
      } catch {
        // It is released either way.
      }
    }
  }

  return {
    get phase() {
      return phase;
    },
    start,
    stop,
    cancel,
  };
}
