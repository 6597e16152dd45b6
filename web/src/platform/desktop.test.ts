import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BridgeMessage, RawBridge } from '../bridge/core';
import { chooseDesktopShortcut, desktopPlatform, SHORTCUT_RESULT_TIMEOUT_MS } from './desktop';

// One fake shell bridge for the whole file: the page bindings subscribe to it
// once per page, like the real one.
type Handler = (cmd: string, args: Record<string, unknown>) => unknown;
let handle: Handler;
let push: (m: BridgeMessage) => void = () => undefined;
const calls: [string, Record<string, unknown>][] = [];
const fakeBridge: RawBridge = {
  invoke: async (cmd, args) => {
    calls.push([cmd, args]);
    return handle(cmd, args);
  },
  subscribe: (listener) => {
    push = listener;
  },
};

let nextId = 1;
const live = new Set<string>(); // events listened for
// A pill page that answers announcements with `answer` (or stays silent).
function shell(answer?: (accelerator: string) => unknown, extra: Handler = () => null): Handler {
  return (cmd, args) => {
    if (cmd === 'plugin:event|listen') {
      live.add(args.event as string);
      return nextId++;
    }
    if (cmd === 'plugin:event|unlisten') {
      live.delete(args.event as string);
      return null;
    }
    if (cmd === 'plugin:event|emit' && args.event === 'solvari://settings-changed' && answer) {
      const accelerator = localStorage.getItem('solvari.shortcut')!;
      queueMicrotask(() => deliver('solvari://shortcut-result', answer(accelerator)));
      return null;
    }
    return extra(cmd, args);
  };
}
function deliver(event: string, payload: unknown) {
  if (live.has(event)) push({ kind: 'event', event, payload });
}
const eventCalls = () => calls.filter(([c]) => c.startsWith('plugin:event|')).map(([c, a]) => `${c.split('|')[1]} ${a.event}`);

beforeAll(() => {
  window.__SOLVARI_BRIDGE__ = fakeBridge;
});
beforeEach(() => {
  calls.length = 0;
  live.clear();
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('chooseDesktopShortcut', () => {
  it('stores the choice, listens before announcing and takes an immediate acceptance', async () => {
    localStorage.setItem('solvari.shortcut', 'F8');
    handle = shell((accelerator) => ({ accelerator, ok: true }));
    expect(await chooseDesktopShortcut('Alt+Shift+D')).toEqual({ ok: true });
    expect(localStorage.getItem('solvari.shortcut')).toBe('Alt+Shift+D');
    expect(eventCalls()).toEqual([
      'listen solvari://shortcut-result',
      'emit solvari://settings-changed',
      'unlisten solvari://shortcut-result',
    ]);
    expect(calls.find(([c]) => c === 'plugin:event|emit')![1]).toEqual({ event: 'solvari://settings-changed', payload: null });
  });

  it.each([
    ['previous valid choice', 'F8', { ok: false, reason: 'taken' }, 'F8'],
    ['previous invalid text', 'Ctrl+Q', { ok: false, reason: 'busy' }, 'CommandOrControl+Shift+Space'],
    ['nothing stored before', null, { ok: 'yes' }, 'CommandOrControl+Shift+Space'],
  ])('a refusal writes back the accelerator in force (%s)', async (_name, before, payload, restored) => {
    if (before !== null) localStorage.setItem('solvari.shortcut', before);
    handle = shell((accelerator) => ({ accelerator, ...payload }));
    expect(await chooseDesktopShortcut('CommandOrControl+Shift+D')).toEqual({ ok: false, reason: 'taken' });
    expect(localStorage.getItem('solvari.shortcut')).toBe(restored);
  });

  it('choosing the accelerator in force writes it again and is accepted', async () => {
    localStorage.setItem('solvari.shortcut', 'F8');
    const set = vi.spyOn(Storage.prototype, 'setItem');
    handle = shell((accelerator) => ({ accelerator, ok: true }));
    expect(await chooseDesktopShortcut('F8')).toEqual({ ok: true });
    expect(set).toHaveBeenCalledWith('solvari.shortcut', 'F8');
    set.mockRestore();
  });

  it.each([
    ['no pill page answers', () => undefined],
    ['answers name another accelerator', () => ({ accelerator: 'F8', ok: false, reason: 'taken' })],
  ])('counts silence as acceptance after 3,000 ms: %s', async (_name, answer) => {
    handle = shell(answer as (a: string) => unknown);
    let result: unknown;
    void chooseDesktopShortcut('Alt+Shift+D').then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(SHORTCUT_RESULT_TIMEOUT_MS - 1);
    expect(result).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toEqual({ ok: true });
    expect(localStorage.getItem('solvari.shortcut')).toBe('Alt+Shift+D');
    // A late refusal finds no listener and changes nothing.
    expect(live.has('solvari://shortcut-result')).toBe(false);
    deliver('solvari://shortcut-result', { accelerator: 'Alt+Shift+D', ok: false, reason: 'taken' });
    await vi.advanceTimersByTimeAsync(10);
    expect(localStorage.getItem('solvari.shortcut')).toBe('Alt+Shift+D');
  });

  it('ends as accepted when listening fails', async () => {
    handle = (cmd) => {
      if (cmd === 'plugin:event|listen') throw 'Command plugin:event|listen not allowed by ACL';
      return null;
    };
    const result = chooseDesktopShortcut('F8');
    await vi.advanceTimersByTimeAsync(SHORTCUT_RESULT_TIMEOUT_MS);
    expect(await result).toEqual({ ok: true });
    expect(eventCalls()).toEqual(['listen solvari://shortcut-result']);
  });

  it('keeps concurrent choices apart: each ends on its own answer or timer', async () => {
    handle = shell();
    const first = chooseDesktopShortcut('F8');
    const second = chooseDesktopShortcut('Alt+Shift+D');
    await vi.advanceTimersByTimeAsync(0);
    deliver('solvari://shortcut-result', { accelerator: 'Alt+Shift+D', ok: false, reason: 'taken' });
    expect(await second).toEqual({ ok: false, reason: 'taken' });
    await vi.advanceTimersByTimeAsync(SHORTCUT_RESULT_TIMEOUT_MS);
    expect(await first).toEqual({ ok: true });
  });
});

describe('desktopPlatform', () => {
  it('copies with the native clipboard and passes refusals on', async () => {
    handle = (cmd) => {
      if (cmd === 'plugin:clipboard-manager|write_text') return null;
      return null;
    };
    await desktopPlatform.copyText('hello');
    expect(calls).toContainEqual(['plugin:clipboard-manager|write_text', { text: 'hello' }]);
    handle = () => Promise.reject('clipboard busy');
    await expect(desktopPlatform.copyText('x')).rejects.toBe('clipboard busy');
  });

  it('switches start at login and reports its state', async () => {
    handle = (cmd) => (cmd === 'plugin:autostart|is_enabled' ? true : null);
    expect(await desktopPlatform.shortcuts!.autostart!.get()).toBe(true);
    await desktopPlatform.shortcuts!.autostart!.set(true);
    await desktopPlatform.shortcuts!.autostart!.set(false);
    expect(calls.map(([c]) => c)).toEqual(['plugin:autostart|is_enabled', 'plugin:autostart|enable', 'plugin:autostart|disable']);
    handle = () => Promise.reject('denied');
    await expect(desktopPlatform.shortcuts!.autostart!.set(true)).rejects.toBe('denied');
  });

  it('answers the shortcut in force from local settings', async () => {
    localStorage.setItem('solvari.shortcut', 'nonsense');
    expect(await desktopPlatform.shortcuts!.current()).toBe('CommandOrControl+Shift+Space');
    expect(desktopPlatform.shortcuts).toMatchObject({ kind: 'desktop', mac: false });
  });

  it('reads, announces and installs updates', async () => {
    handle = (cmd) => (cmd === 'pending_update' ? null : cmd === 'plugin:event|listen' ? 7 : null);
    expect(await desktopPlatform.updates!.pending()).toBeNull();
    const seen: string[] = [];
    const stop = await desktopPlatform.updates!.onAvailable((v) => seen.push(v));
    push({ kind: 'event', event: 'update-available', payload: { version: '0.3.0' } });
    push({ kind: 'event', event: 'other', payload: { version: 'x' } });
    stop();
    push({ kind: 'event', event: 'update-available', payload: { version: '0.4.0' } });
    expect(seen).toEqual(['0.3.0']);
    expect(calls).toContainEqual(['plugin:event|unlisten', { event: 'update-available', eventId: 7 }]);
    await desktopPlatform.updates!.install();
    expect(calls).toContainEqual(['install_update', {}]);
    handle = () => Promise.reject('signature check failed');
    await expect(desktopPlatform.updates!.install()).rejects.toBe('signature check failed');
  });
});
