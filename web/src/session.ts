// A recorder without user interface: one clip at a time from the microphone,
// elapsed seconds every 250 ms, one report at the length limit, the clip
// handed to the owner's transcription, and a cancel that can come at any
// moment without a late result leaking out. Shared by the pill page and the
// browser-extension recorder page.
import { pickMimeType } from './useRecorder';

export type SessionPhase = 'idle' | 'recording' | 'transcribing';

export const MAX_RECORDING_SECONDS = 295;
export const TIMESLICE_MS = 250;

export interface RecordingSessionOptions<R> {
  transcribe: (clip: Blob) => Promise<R>;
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

function defaultStream(): Promise<MediaStream> {
  return navigator.mediaDevices.getUserMedia({ audio: true, video: false });
}

function stopTracks(stream: MediaStream | null): void {
  stream?.getTracks().forEach((track) => track.stop());
}

// Everything one recording owns. A recorder's late events (its last data piece
// after a cancel, its stop event after a cancel overtook the stop) only ever
// touch their own recording, never a later one.
interface Recording {
  stream: MediaStream;
  recorder: MediaRecorder | null;
  timer: ReturnType<typeof setInterval> | null;
  chunks: Blob[];
}

function release(recording: Recording): void {
  if (recording.timer !== null) clearInterval(recording.timer);
  recording.timer = null;
  stopTracks(recording.stream);
}

export function createRecordingSession<R>(options: RecordingSessionOptions<R>): RecordingSession<R> {
  const getStream = options.getStream ?? defaultStream;
  const maxSeconds = options.maxSeconds ?? MAX_RECORDING_SECONDS;
  let phase: SessionPhase = 'idle';
  let generation = 0;
  let current: Recording | null = null;
  // True while a start waits for the microphone.
  let awaitingStream = false;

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
      stopTracks(stream);
      return;
    }
    awaitingStream = false;
    const recording: Recording = { stream, recorder: null, timer: null, chunks: [] };
    current = recording;

    const mimeType = pickMimeType();
    const recorder = mimeType ? new MediaRecorder(stream, { mimeType }) : new MediaRecorder(stream);
    recording.recorder = recorder;
    recorder.ondataavailable = (event: BlobEvent) => {
      if (event.data && event.data.size > 0) recording.chunks.push(event.data);
    };

    const startedAt = Date.now();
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
  }

  function finish(recording: Recording | null): Promise<Blob> {
    return new Promise((resolve) => {
      const recorder = recording?.recorder ?? null;
      const done = () => {
        if (recording) release(recording);
        const type = recorder?.mimeType || 'audio/webm';
        resolve(new Blob(recording?.chunks ?? [], { type }));
      };
      if (!recorder || recorder.state === 'inactive') {
        done();
        return;
      }
      recorder.onstop = done;
      recorder.stop();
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
    try {
      const clip = await finish(recording);
      if (generation !== mine || clip.size === 0) return null;
      const result = await options.transcribe(clip);
      return generation === mine ? result : null;
    } finally {
      if (generation === mine) phase = 'idle';
    }
  }

  function cancel(): void {
    generation++;
    phase = 'idle';
    awaitingStream = false;
    const recording = current;
    current = null;
    if (!recording) return;
    const recorder = recording.recorder;
    if (recorder) {
      recorder.onstop = null;
      if (recorder.state !== 'inactive') recorder.stop();
    }
    release(recording);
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
