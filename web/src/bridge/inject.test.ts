// The script the shell injects at document creation (src/shell/bridge_inject.js),
// run against a stand-in channel: calls made before the channel is up are
// sent once it is, answers settle the right promise, rejections carry the
// shell's text, pushed messages reach subscribers (also those that subscribe
// late), and the bridge cannot be replaced by page code.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

const source = readFileSync(resolve(import.meta.dirname, '../../../src/shell/bridge_inject.js'), 'utf8');

interface FakeNative {
  calls: Array<[number, string, string]>;
  push(message: unknown): void;
}

function install(): { native: FakeNative; connect: () => void } {
  const listeners: Array<(text: string) => void> = [];
  const native: FakeNative = {
    calls: [],
    push: (message) => listeners.forEach((l) => l(JSON.stringify(message))),
  };
  let ready: (() => void) | undefined;
  const w = window as unknown as Record<string, unknown>;
  w.qt = { webChannelTransport: {} };
  w.QWebChannel = function (_transport: unknown, callback: (channel: unknown) => void) {
    ready = () =>
      callback({
        objects: {
          solvari_bridge: {
            invoke: (id: number, cmd: string, args: string) => native.calls.push([id, cmd, args]),
            message: { connect: (l: (text: string) => void) => listeners.push(l) },
          },
        },
      });
  };
  // A fresh window each test: the script defines a non-configurable property.
  new Function(source).call(window);
  return { native, connect: () => ready!() };
}

describe('injected page bridge', () => {
  afterEach(() => {
    const w = window as unknown as Record<string, unknown>;
    delete w.qt;
    delete w.QWebChannel;
  });

  it('queues, answers, rejects with the text, and pushes messages', async () => {
    const { native, connect } = install();
    const bridge = window.__SOLVARI_BRIDGE__!;

    const early = bridge.invoke('pending_update', {});
    expect(native.calls).toEqual([]);
    connect();
    expect(native.calls).toEqual([[1, 'pending_update', '{}']]);

    const refused = bridge.invoke('plugin:autostart|enable', undefined as unknown as Record<string, unknown>);
    expect(native.calls[1]).toEqual([2, 'plugin:autostart|enable', '{}']);

    // A message pushed before anyone subscribed is kept for the first subscriber.
    native.push({ kind: 'event', event: 'update-available', payload: { version: '1.2.3' } });
    native.push({ kind: 'answer', id: 2, ok: false, value: 'Command plugin:autostart|enable not allowed by ACL' });
    native.push({ kind: 'answer', id: 1, ok: true, value: '0.3.0' });
    native.push({ kind: 'answer', id: 1, ok: true, value: 'again' }); // a second answer is dropped
    await expect(early).resolves.toBe('0.3.0');
    await expect(refused).rejects.toBe('Command plugin:autostart|enable not allowed by ACL');

    const seen: unknown[] = [];
    bridge.subscribe((m) => seen.push(m));
    native.push({ kind: 'shortcut', shortcut: 'F8', state: 'Pressed' });
    expect(seen).toEqual([
      { kind: 'event', event: 'update-available', payload: { version: '1.2.3' } },
      { kind: 'shortcut', shortcut: 'F8', state: 'Pressed' },
    ]);

    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(bridge.invoke('paste_text', cyclic)).rejects.toMatch(/circular|cyclic/i);

    expect(() => {
      (window as unknown as Record<string, unknown>).__SOLVARI_BRIDGE__ = { invoke: () => 'fake' };
    }).toThrow();
    expect(Object.isFrozen(window.__SOLVARI_BRIDGE__)).toBe(true);
  });
});
