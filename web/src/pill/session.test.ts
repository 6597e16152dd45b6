import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRecordingSession, type RecordingSessionOptions } from '../session';
import { deferred, settle } from './testing';

// A media recorder that delivers what the test hands it.
class FakeRecorder {
  static made: FakeRecorder[] = [];
  static reportedType = 'audio/webm;codecs=opus';
  static isTypeSupported = (type: string) => type === 'audio/webm;codecs=opus';
  state: 'inactive' | 'recording' = 'inactive';
  mimeType = FakeRecorder.reportedType;
  timeslice: number | undefined;
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  // What the recorder hands over as its last piece when stopped.
  finalPiece = 'end';
  // When false, the stop event waits for flushStop().
  stopsAtOnce = true;
  constructor(
    readonly stream: FakeStream,
    readonly options?: { mimeType?: string },
  ) {
    FakeRecorder.made.push(this);
  }
  start(timeslice: number) {
    this.state = 'recording';
    this.timeslice = timeslice;
  }
  deliver(text: string) {
    this.ondataavailable?.({ data: new Blob([text]) });
  }
  stop() {
    this.state = 'inactive';
    if (this.stopsAtOnce) queueMicrotask(() => this.flushStop());
  }
  flushStop() {
    this.deliver(this.finalPiece);
    this.onstop?.();
  }
}

class FakeStream {
  stopped = 0;
  readonly track = { stop: () => void this.stopped++ };
  getTracks() {
    return [this.track];
  }
}

const text = (blob: Blob) => blob.text();

function make(overrides: Partial<RecordingSessionOptions<string>> = {}) {
  const streams: FakeStream[] = [];
  const ticks: number[] = [];
  const onLimit = vi.fn();
  const transcribe = vi.fn(async (clip: Blob, _signal: AbortSignal) => `heard ${await text(clip)}`);
  const session = createRecordingSession<string>({
    transcribe,
    getStream: async () => {
      const s = new FakeStream();
      streams.push(s);
      return s as unknown as MediaStream;
    },
    onTick: (s) => ticks.push(s),
    onLimit,
    ...overrides,
  });
  return { session, streams, ticks, onLimit, transcribe };
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeRecorder.made = [];
  FakeRecorder.reportedType = 'audio/webm;codecs=opus';
  vi.stubGlobal('MediaRecorder', FakeRecorder);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('recording session', () => {
  it('records, ticks four times a second, and transcribes the whole clip', async () => {
    const { session, streams, ticks, transcribe } = make();
    const started = session.start();
    expect(session.phase).toBe('recording'); // before the microphone answers
    await started;
    const recorder = FakeRecorder.made[0];
    expect(recorder.options).toEqual({ mimeType: 'audio/webm;codecs=opus' });
    expect(recorder.timeslice).toBe(250);
    recorder.deliver('a');
    recorder.deliver(''); // empty pieces are dropped
    recorder.deliver('b');
    await vi.advanceTimersByTimeAsync(1000);
    expect(ticks).toEqual([0, 0, 0, 1]);

    const result = session.stop();
    expect(session.phase).toBe('transcribing');
    expect(await result).toBe('heard abend');
    expect(transcribe.mock.calls[0][0].type).toBe('audio/webm;codecs=opus');
    expect(session.phase).toBe('idle');
    expect(streams[0].stopped).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(ticks).toHaveLength(4); // the timer is gone
  });

  it('ignores a stop while idle or transcribing and a start while busy', async () => {
    const { session, transcribe } = make();
    expect(await session.stop()).toBeNull();
    await session.start();
    await session.start();
    expect(FakeRecorder.made).toHaveLength(1);
    const gate = deferred<string>();
    transcribe.mockReturnValueOnce(gate.promise);
    const first = session.stop();
    await settle();
    expect(await session.stop()).toBeNull();
    await session.start();
    expect(FakeRecorder.made).toHaveLength(1);
    gate.resolve('done');
    expect(await first).toBe('done');
  });

  it('reports the limit once, on the tick that reaches it, and keeps ticking', async () => {
    const events: string[] = [];
    const { session } = make({
      maxSeconds: 2,
      onTick: (s) => events.push(`tick ${s}`),
      onLimit: () => events.push('limit'),
    });
    await session.start();
    await vi.advanceTimersByTimeAsync(3000);
    expect(events.slice(6)).toEqual(['tick 1', 'tick 2', 'limit', 'tick 2', 'tick 2', 'tick 2', 'tick 3']);
    expect(events.filter((e) => e === 'limit')).toHaveLength(1);
  });

  it('gives none for an empty clip and types a clip "audio/webm" when the recorder names none', async () => {
    const { session, transcribe } = make();
    await session.start();
    FakeRecorder.made[0].finalPiece = '';
    expect(await session.stop()).toBeNull();
    expect(transcribe).not.toHaveBeenCalled();

    FakeRecorder.reportedType = '';
    await session.start();
    expect(await session.stop()).toBe('heard end');
    expect(transcribe.mock.calls[0][0].type).toBe('audio/webm');
  });

  it('passes on a refused microphone and returns to idle', async () => {
    const refusal = new DOMException('denied', 'NotAllowedError');
    const { session } = make({ getStream: () => Promise.reject(refusal) });
    await expect(session.start()).rejects.toBe(refusal);
    expect(session.phase).toBe('idle');
  });

  it('rejects a stop with the transcription error', async () => {
    const failure = new Error('quota');
    const { session } = make({ transcribe: () => Promise.reject(failure) });
    await session.start();
    await expect(session.stop()).rejects.toBe(failure);
    expect(session.phase).toBe('idle');
  });
});

describe('cancelling a recording session', () => {
  it('while idle only moves the generation on', async () => {
    const { session } = make();
    session.cancel();
    await session.start();
    expect(await session.stop()).toBe('heard end');
  });

  it('while the microphone is requested releases the late stream unrecorded', async () => {
    const gate = deferred<MediaStream>();
    const stream = new FakeStream();
    const { session } = make({ getStream: () => gate.promise });
    const started = session.start();
    session.cancel();
    expect(session.phase).toBe('idle');
    gate.resolve(stream as unknown as MediaStream);
    await started;
    expect(stream.stopped).toBe(1);
    expect(FakeRecorder.made).toHaveLength(0);
  });

  it('a stop while the microphone is requested gives none and releases the late stream', async () => {
    const gate = deferred<MediaStream>();
    const stream = new FakeStream();
    const { session, transcribe } = make({ getStream: () => gate.promise });
    const started = session.start();
    expect(await session.stop()).toBeNull();
    expect(session.phase).toBe('idle');
    gate.resolve(stream as unknown as MediaStream);
    await started;
    expect(stream.stopped).toBe(1);
    expect(FakeRecorder.made).toHaveLength(0);
    expect(transcribe).not.toHaveBeenCalled();
  });

  it('while the microphone is requested still delivers its failure but leaves the phase alone', async () => {
    const gate = deferred<MediaStream>();
    const { session } = make({ getStream: () => gate.promise });
    const started = session.start();
    session.cancel();
    gate.reject(new Error('busy'));
    await expect(started).rejects.toThrow('busy');
    expect(session.phase).toBe('idle');
  });

  it('while recording releases the microphone and keeps old data out of the next clip', async () => {
    const { session, streams, ticks } = make();
    await session.start();
    const old = FakeRecorder.made[0];
    old.deliver('old');
    session.cancel();
    expect(session.phase).toBe('idle');
    expect(streams[0].stopped).toBe(1);
    await session.start();
    old.flushStop(); // the cancelled recorder's late last piece
    await vi.advanceTimersByTimeAsync(250);
    expect(ticks).toEqual([0]); // only the new recording's timer
    expect(await session.stop()).toBe('heard end');
  });

  it('while the recorder finishes gives none and does not transcribe', async () => {
    const { session, transcribe, streams } = make();
    await session.start();
    const recorder = FakeRecorder.made[0];
    recorder.stopsAtOnce = false;
    const stopped = session.stop();
    session.cancel();
    expect(session.phase).toBe('idle');
    recorder.flushStop();
    expect(await stopped).toBeNull();
    expect(transcribe).not.toHaveBeenCalled();
    expect(streams[0].stopped).toBe(1);
  });

  it('while transcribing drops the answer, and a new recording keeps its own phase', async () => {
    const { session, transcribe } = make();
    const gate = deferred<string>();
    transcribe.mockReturnValueOnce(gate.promise);
    await session.start();
    const first = session.stop();
    await settle();
    session.cancel();
    expect(session.phase).toBe('idle');
    await session.start();
    gate.resolve('late');
    expect(await first).toBeNull();
    expect(session.phase).toBe('recording');
    expect(await session.stop()).toBe('heard end');
  });

  it('while transcribing ends the upload through its signal', async () => {
    const { session, transcribe } = make();
    const signals: AbortSignal[] = [];
    transcribe.mockImplementation(
      (_clip: Blob, signal: AbortSignal) =>
        new Promise<string>((_ok, fail) => {
          signals.push(signal);
          signal.addEventListener('abort', () => fail(signal.reason));
        }),
    );
    await session.start();
    const first = session.stop();
    await settle();
    expect(signals[0].aborted).toBe(false);
    session.cancel();
    expect(signals[0].aborted).toBe(true);
    await expect(first).rejects.toMatchObject({ name: 'AbortError' });
    // A later recording's upload has a signal of its own, untouched by the old cancel.
    await session.start();
    void session.stop().catch(() => undefined);
    await settle();
    expect(signals[1].aborted).toBe(false);
  });

  it('while transcribing still rejects with the transcription error', async () => {
    const { session, transcribe } = make();
    const gate = deferred<string>();
    transcribe.mockReturnValueOnce(gate.promise);
    await session.start();
    const first = session.stop();
    await settle();
    session.cancel();
    gate.reject(new Error('offline'));
    await expect(first).rejects.toThrow('offline');
    expect(session.phase).toBe('idle');
  });
});
