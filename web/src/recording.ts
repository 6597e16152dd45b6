// How long and in what slices the pages record, the recording format, and
// the microphone.

// Just under five minutes, so a clip stays below the service's upload limits.
export const MAX_RECORDING_SECONDS = 295;
export const TIMESLICE_MS = 250;

export const MIME_PREFERENCES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'] as const;

function recorderSupports(type: string): boolean {
  try {
    return typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported(type);
  } catch {
    return false;
  }
}

export function pickMimeType(test: (type: string) => boolean = recorderSupports): string {
  return MIME_PREFERENCES.find((type) => test(type)) ?? '';
}

// The microphone alone, with noise suppression and gain control but without
// echo cancellation: a dictation has no far end whose sound could come back
// through the microphone, and the engine's echo canceller keeps about
// 0.85 MiB of every recording after its track has stopped, so a page that
// records all day would grow without bound.
export const MIC_CONSTRAINTS = { audio: { echoCancellation: false }, video: false } as const;

export async function getMicStream(): Promise<MediaStream> {
  return globalThis.navigator.mediaDevices.getUserMedia(MIC_CONSTRAINTS);
}

export function stopStream(stream: MediaStream | null | undefined): void {
  stream?.getTracks().forEach((track) => track.stop());
}
