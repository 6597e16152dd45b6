// Stand-ins for the page's media recorder and microphone stream in tests.
import { vi } from 'vitest';
export { deferred } from '../../testing/deferred';

// A media recorder that delivers what the test hands it: `data` for each
// slice, `last` with the stop, then the stop event, as the browser does
// (asynchronously after stop()).
export class FakeRecorder {
  static instances: FakeRecorder[] = [];
  static supported: string[] = ['audio/webm;codecs=opus'];
  static failOnCreate: Error | null = null;
  static isTypeSupported = (type: string) => FakeRecorder.supported.includes(type);

  state: 'inactive' | 'recording' = 'inactive';
  mimeType: string;
  options: MediaRecorderOptions | undefined;
  timeslice: number | undefined;
  last: Blob = new Blob(['tail']);
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;

  constructor(
    readonly stream: MediaStream,
    options?: MediaRecorderOptions,
  ) {
    if (FakeRecorder.failOnCreate) throw FakeRecorder.failOnCreate;
    this.options = options;
    this.mimeType = options?.mimeType ?? FakeRecorder.defaultType;
    FakeRecorder.instances.push(this);
  }
  static defaultType = 'audio/ogg';

  start(timeslice?: number) {
    this.timeslice = timeslice;
    this.state = 'recording';
  }
  data(blob: Blob) {
    this.ondataavailable?.({ data: blob });
  }
  stop() {
    this.state = 'inactive';
    queueMicrotask(() => {
      this.ondataavailable?.({ data: this.last });
      this.onstop?.();
    });
  }
}

export function fakeStream() {
  const track = { stop: vi.fn() };
  return { stream: { getTracks: () => [track] } as unknown as MediaStream, track };
}


// Installs the fake recorder as the page's MediaRecorder, with a fresh state.
export function installFakeRecorder() {
  FakeRecorder.instances = [];
  FakeRecorder.supported = ['audio/webm;codecs=opus'];
  FakeRecorder.failOnCreate = null;
  FakeRecorder.defaultType = 'audio/ogg';
  vi.stubGlobal('MediaRecorder', FakeRecorder);
}
