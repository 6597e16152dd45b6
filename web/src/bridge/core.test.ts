import { afterEach, expect, it, vi } from 'vitest';
import { onBridgeMessage, type BridgeMessage } from './core';

afterEach(() => {
  delete window.__SOLVARI_BRIDGE__;
  vi.restoreAllMocks();
});

it('a listener that throws does not keep a message from the others, nor later messages from itself', () => {
  let push: (message: BridgeMessage) => void = () => undefined;
  window.__SOLVARI_BRIDGE__ = { invoke: async () => null, subscribe: (listener) => void (push = listener) };
  const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);

  const seen: string[] = [];
  const failure = new Error('listener fault');
  onBridgeMessage((m) => {
    seen.push(`first ${m.kind}`);
    throw failure;
  });
  const stop = onBridgeMessage((m) => void seen.push(`second ${m.kind}`));

  const event: BridgeMessage = { kind: 'event', event: 'update-available', payload: { version: '1.0.0' } };
  expect(() => push(event)).not.toThrow();
  push({ kind: 'shortcut', shortcut: 'F8', state: 'Pressed' });
  stop();
  push(event);
  expect(seen).toEqual(['first event', 'second event', 'first shortcut', 'second shortcut', 'first event']);
  expect(logged).toHaveBeenCalledWith(failure);
});
