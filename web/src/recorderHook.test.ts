import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, FakeRecorder, fakeStream, installFakeRecorder } from './main/record/testMedia';
import { useRecorder, type RecorderOptions } from './recorderHook';

beforeEach(() => {
  installFakeRecorder();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function setup(options: Partial<RecorderOptions> = {}) {
  const mic = fakeStream();
  const onAudio = vi.fn(async (_clip: Blob) => undefined);
  const getStream = vi.fn(async () => mic.stream);
  const hook = renderHook((props: RecorderOptions) => useRecorder(props), {
    initialProps: { onAudio, getStream, ...options },
  });
  return { hook, mic, onAudio, getStream, result: hook.result };
}

const flush = () => act(async () => {});

describe('useRecorder', () => {
  it('records in slices, counts seconds from the clock, hands one joined clip over and ends in done', async () => {
    const upload = deferred<void>();
    const onAudio = vi.fn((_clip: Blob) => upload.promise);
    const { result, mic } = setup({ onAudio });
    expect([result.current.state, result.current.error, result.current.elapsed]).toEqual(['idle', null, 0]);

    await act(() => result.current.start());
    expect(result.current.state).toBe('recording');
    const rec = FakeRecorder.instances[0];
    expect(rec.options).toEqual({ mimeType: 'audio/webm;codecs=opus' });
    expect(rec.timeslice).toBe(250);

    await act(async () => vi.advanceTimersByTime(999));
    expect(result.current.elapsed).toBe(0);
    rec.data(new Blob(['ab']));
    rec.data(new Blob([])); // an empty slice is dropped
    rec.data(new Blob(['cd']));
    await act(async () => vi.advanceTimersByTime(6001));
    expect(result.current.elapsed).toBe(7);

    act(() => result.current.stop());
    await flush();
    expect(result.current.state).toBe('uploading');
    expect(mic.track.stop).toHaveBeenCalled();
    expect(onAudio).toHaveBeenCalledTimes(1);
    const clip = onAudio.mock.calls[0][0];
    expect(clip.type).toBe('audio/webm;codecs=opus');
    expect(await clip.text()).toBe('abcdtail');

    // Neither start nor stop does anything while uploading.
    await act(() => result.current.start());
    act(() => result.current.stop());
    expect(FakeRecorder.instances).toHaveLength(1);

    await act(async () => upload.resolve());
    expect(result.current.state).toBe('done');
    // Elapsed keeps its value after the recording, and the timer is gone.
    await act(async () => vi.advanceTimersByTime(5000));
    expect(result.current.elapsed).toBe(7);
  });

  it('stops by itself at the first tick after the limit, as after a manual stop', async () => {
    const { result, onAudio } = setup({ maxSeconds: 295 });
    await act(() => result.current.start());
    await act(async () => vi.advanceTimersByTime(294_999));
    expect(result.current.state).toBe('recording');
    expect(result.current.elapsed).toBe(294);
    await act(async () => vi.advanceTimersByTime(1));
    await flush();
    expect(result.current.elapsed).toBe(295);
    expect(onAudio).toHaveBeenCalledTimes(1);
    expect(result.current.state).toBe('done');
  });

  it.each([
    ['granted', true, 'idle', null],
    ['refused', false, 'error', 'denied'],
  ])('a stop while the microphone is asked for, then %s', async (_name, granted, endState, endError) => {
    const pending = deferred<MediaStream>();
    const mic = fakeStream();
    const { result, onAudio } = setup({ getStream: () => pending.promise });
    let started!: Promise<void>;
    act(() => {
      started = result.current.start();
    });
    expect(result.current.state).toBe('requesting');
    act(() => result.current.stop());
    expect(result.current.state).toBe('requesting');
    await act(async () => {
      if (granted) pending.resolve(mic.stream);
      else pending.reject('denied');
      await started;
    });
    expect(result.current.state).toBe(endState);
    expect(result.current.error).toBe(endError);
    expect(FakeRecorder.instances).toHaveLength(0);
    expect(onAudio).not.toHaveBeenCalled();
    if (granted) expect(mic.track.stop).toHaveBeenCalled();
  });

  it('a recording without any data returns to idle and hands nothing over', async () => {
    const { result, onAudio, mic } = setup();
    await act(() => result.current.start());
    FakeRecorder.instances[0].last = new Blob([]);
    act(() => result.current.stop());
    await flush();
    expect([result.current.state, result.current.error]).toEqual(['idle', null]);
    expect(onAudio).not.toHaveBeenCalled();
    expect(mic.track.stop).toHaveBeenCalled();
  });

  it('ignores a second start in the same turn, and a start after an error clears it', async () => {
    const failure = new Error('upload failed');
    const onAudio = vi.fn(async () => {
      throw failure;
    });
    const { result, getStream } = setup({ onAudio });
    await act(async () => {
      const first = result.current.start();
      const second = result.current.start();
      await Promise.all([first, second]);
    });
    expect(getStream).toHaveBeenCalledTimes(1);
    await act(() => result.current.start()); // while recording
    expect(getStream).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(3000));
    act(() => result.current.stop());
    await flush();
    expect([result.current.state, result.current.error, result.current.elapsed]).toEqual(['error', failure, 3]);

    await act(() => result.current.start());
    expect([result.current.state, result.current.error, result.current.elapsed]).toEqual(['recording', null, 0]);
  });

  it('hands the clip to the onAudio passed last, even one given during the recording', async () => {
    const { hook, result, onAudio, getStream } = setup();
    await act(() => result.current.start());
    const { start, stop } = result.current;
    const replacement = vi.fn(async () => undefined);
    hook.rerender({ onAudio: replacement, getStream });
    // Same getStream and limit: the operations keep their identity.
    expect(result.current.start).toBe(start);
    expect(result.current.stop).toBe(stop);
    act(() => result.current.stop());
    await flush();
    expect(onAudio).not.toHaveBeenCalled();
    expect(replacement).toHaveBeenCalledTimes(1);
  });

  it('releases the microphone and drops the audio when the owner goes away while recording', async () => {
    const { hook, result, onAudio, mic } = setup();
    await act(() => result.current.start());
    const rec = FakeRecorder.instances[0];
    hook.unmount();
    expect(rec.state).toBe('inactive');
    expect(mic.track.stop).toHaveBeenCalled();
    await flush();
    await vi.advanceTimersByTimeAsync(1000);
    expect(onAudio).not.toHaveBeenCalled();
  });

  it('releases a stream that arrives after the owner has gone', async () => {
    const pending = deferred<MediaStream>();
    const mic = fakeStream();
    const { hook, result } = setup({ getStream: () => pending.promise });
    let started!: Promise<void>;
    act(() => {
      started = result.current.start();
    });
    hook.unmount();
    pending.resolve(mic.stream);
    await started;
    expect(mic.track.stop).toHaveBeenCalled();
    expect(FakeRecorder.instances).toHaveLength(0);
  });

  it('a start asked for after the owner has gone opens no microphone', async () => {
    const { hook, result, getStream } = setup();
    const start = result.current.start;
    hook.unmount();
    await start();
    expect(getStream).not.toHaveBeenCalled();
    expect(FakeRecorder.instances).toHaveLength(0);
  });

  it.each([
    ['its own type', 'audio/ogg', 'audio/ogg'],
    ['the fallback type', '', 'audio/webm'],
  ])('without a supported type the recorder takes the default and the clip carries %s', async (_n, own, clipType) => {
    FakeRecorder.supported = [];
    FakeRecorder.defaultType = own;
    const { result, onAudio } = setup();
    await act(() => result.current.start());
    expect(FakeRecorder.instances[0].options).toBeUndefined();
    act(() => result.current.stop());
    await flush();
    expect(onAudio.mock.calls[0][0].type).toBe(clipType);
  });

  it('a recorder that cannot be made ends in error and releases the microphone', async () => {
    const failure = new Error('NotSupportedError');
    FakeRecorder.failOnCreate = failure;
    const { result, mic } = setup();
    await act(() => result.current.start());
    expect([result.current.state, result.current.error]).toEqual(['error', failure]);
    expect(mic.track.stop).toHaveBeenCalled();
  });
});
