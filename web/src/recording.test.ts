import { afterEach, describe, expect, it, vi } from 'vitest';
import { getMicStream, pickMimeType, stopStream } from './recording';

describe('recording helpers', () => {
  it.each([
    [['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'], 'audio/webm;codecs=opus'],
    [['audio/webm', 'audio/mp4'], 'audio/webm'],
    [['audio/mp4'], 'audio/mp4'],
    [[], ''],
  ])('pickMimeType with support for %j gives %j', (supported, expected) => {
    expect(pickMimeType((t) => supported.includes(t))).toBe(expected);
  });

  it('pickMimeType rejects everything without a media recorder', () => {
    expect(typeof MediaRecorder).toBe('undefined');
    expect(pickMimeType()).toBe('');
  });

  it('stopStream stops every track', () => {
    const tracks = [{ stop: vi.fn() }, { stop: vi.fn() }];
    stopStream({ getTracks: () => tracks } as unknown as MediaStream);
    expect(tracks.every((t) => t.stop.mock.calls.length === 1)).toBe(true);
  });
});

describe('getMicStream', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('asks for an audio-only stream without echo cancellation and passes the refusal on', async () => {
    const getUserMedia = vi.fn(async () => ({ id: 's' }));
    vi.stubGlobal('navigator', { mediaDevices: { getUserMedia } });
    expect(await getMicStream()).toEqual({ id: 's' });
    expect(getUserMedia).toHaveBeenCalledWith({ audio: { echoCancellation: false }, video: false });
    const refusal = new DOMException('denied', 'NotAllowedError');
    getUserMedia.mockRejectedValueOnce(refusal);
    await expect(getMicStream()).rejects.toBe(refusal);
  });
});
