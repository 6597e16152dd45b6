// Every recorder of the program gives the microphone back on every way a
// recording can fail or be dropped: the recording session on its own, the
// pill's dictation controller and the extension recorder page (both over a
// real session), and the main window's recorder hook.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createOffscreenHandler } from './offscreen';
import { CANCEL_SHORTCUT, createDictationController, type PillUi, type ShortcutState } from './pill/controller';
import { settle } from './pill/testing';
import { createRecordingSession } from './session';
import { useRecorder } from './recorderHook';
import type { KeyValueStorage } from './storage';

type Failure = 'create' | 'start';

// A recorder that fails where the test says, and whose stop event comes only
// when the test lets it (a recorder that is slow to finish).
class FailingRecorder {
  static failure: Failure | null = null;
  static slowStop = false;
  static made: FailingRecorder[] = [];
  static isTypeSupported = () => true;
  state: 'inactive' | 'recording' = 'inactive';
  mimeType = 'audio/webm;codecs=opus';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  constructor() {
    if (FailingRecorder.failure === 'create') throw new DOMException('no encoder', 'NotSupportedError');
    FailingRecorder.made.push(this);
  }
  start() {
    if (FailingRecorder.failure === 'start') throw new DOMException('cannot start', 'InvalidStateError');
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
    if (!FailingRecorder.slowStop) queueMicrotask(() => this.finish());
  }
  finish() {
    this.ondataavailable?.({ data: new Blob(['speech']) });
    this.onstop?.();
  }
}

// A microphone with two tracks, so a release that stops only the first is seen.
function microphone() {
  const tracks = [{ stop: vi.fn() }, { stop: vi.fn() }];
  const streams: MediaStream[] = [];
  const getStream = async () => {
    const stream = { getTracks: () => tracks } as unknown as MediaStream;
    streams.push(stream);
    return stream;
  };
  const allStopped = () => tracks.every((t) => t.stop.mock.calls.length > 0);
  return { getStream, allStopped, streams };
}

const storage: KeyValueStorage = {
  get: async (key) => (key === 'solvari.token' ? 'tok' : null),
  set: async () => undefined,
  remove: async () => undefined,
};

const answer = (body: unknown) =>
  new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
const fetchImpl = async (url: string) =>
  answer(url.endsWith('/v1/languages') ? { auto_detect: true, translation: false, languages: [] } : { text: 'Hi.' });

// The owners, each driven through its own interface: `begin` starts a
// recording and settles, `end` asks it to finish, `drop` cancels.
interface Owner {
  begin(): Promise<void>;
  end(): void;
  drop(): void;
}

function sessionOwner(getStream: () => Promise<MediaStream>): Owner {
  const session = createRecordingSession({ getStream, transcribe: async () => 'text' });
  return {
    begin: () => session.start().catch(() => undefined),
    end: () => void session.stop().catch(() => undefined),
    drop: () => session.cancel(),
  };
}

function controllerOwner(getStream: () => Promise<MediaStream>): Owner {
  const handlers = new Map<string, (state: ShortcutState) => void>();
  const ui: PillUi = {
    mac: false,
    register: async (accelerator, onState) => void handlers.set(accelerator, onState),
    unregister: async (accelerator) => void handlers.delete(accelerator),
    show: async () => undefined,
    hide: async () => undefined,
    paste: async () => undefined,
    copy: async () => undefined,
    openMain: async () => undefined,
    rememberFocus: async () => undefined,
    render: () => undefined,
  };
  const controller = createDictationController(ui, {
    storage,
    getApi: async () => ({ languages: async () => ({ auto_detect: true, translation: false, languages: [] }), transcribe: async () => ({ text: 'Hi.' }) as never, usage: async () => ({ words_used: 0, word_limit: 2000 }) }),
    createSession: (options) => createRecordingSession({ ...options, getStream }),
  });
  const ready = controller.setShortcut('F8');
  return {
    async begin() {
      await ready;
      handlers.get('F8')!('Pressed');
      await settle();
    },
    end: () => handlers.get('F8')!('Pressed'),
    drop: () => handlers.get(CANCEL_SHORTCUT)!('Pressed'),
  };
}

function offscreenOwner(getStream: () => Promise<MediaStream>): Owner {
  const { handleOffscreenMessage } = createOffscreenHandler({ sendMessage: () => undefined, storage, fetchImpl, getStream });
  return {
    begin: async () => void (await handleOffscreenMessage({ type: 'solvari:record-start' })),
    end: () => void handleOffscreenMessage({ type: 'solvari:record-stop' }),
    drop: () => void handleOffscreenMessage({ type: 'solvari:record-cancel' }),
  };
}

function hookOwner(getStream: () => Promise<MediaStream>): Owner {
  const hook = renderHook(() => useRecorder({ onAudio: async () => undefined, getStream }));
  return {
    begin: () => act(() => hook.result.current.start()),
    end: () => hook.result.current.stop(),
    // The main window drops a recording by leaving the screen.
    drop: () => hook.unmount(),
  };
}

// The extension page forgets its session at a stop and lets that stop finish
// (its sender still gets the text), so a later cancel has nothing to drop.
const OWNERS: [string, (getStream: () => Promise<MediaStream>) => Owner, { dropReachesStop: boolean }][] = [
  ['recording session', sessionOwner, { dropReachesStop: true }],
  ['pill dictation controller', controllerOwner, { dropReachesStop: true }],
  ['extension recorder page', offscreenOwner, { dropReachesStop: false }],
  ['main window recorder hook', hookOwner, { dropReachesStop: true }],
];

beforeEach(() => {
  FailingRecorder.failure = null;
  FailingRecorder.slowStop = false;
  FailingRecorder.made = [];
  vi.stubGlobal('MediaRecorder', FailingRecorder);
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe.each(OWNERS)('the %s releases the microphone', (_name, makeOwner, { dropReachesStop }) => {
  it.each<Failure>(['create', 'start'])('when the recorder fails to %s', async (failure) => {
    FailingRecorder.failure = failure;
    const mic = microphone();
    await makeOwner(mic.getStream).begin();
    expect(mic.streams).toHaveLength(1);
    expect(mic.allStopped()).toBe(true);
  });

  it.runIf(dropReachesStop)('at once when the recording is dropped while the recorder finishes', async () => {
    FailingRecorder.slowStop = true;
    const mic = microphone();
    const owner = makeOwner(mic.getStream);
    await owner.begin();
    expect(FailingRecorder.made).toHaveLength(1);
    expect(mic.allStopped()).toBe(false);
    owner.end();
    await settle();
    owner.drop();
    // No stop event has come from the recorder yet.
    expect(mic.allStopped()).toBe(true);
  });
});
