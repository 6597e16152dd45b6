import { invoke, onBridgeMessage, type ShortcutState } from './core';

export interface ShortcutEvent {
  shortcut: string;
  state: ShortcutState;
}

const handlers = new Map<string, (e: ShortcutEvent) => void>();
let stop: (() => void) | undefined;

// Registers a system-wide shortcut; its presses and releases reach only this
// page. Rejects with the shell's text when the system refuses it.
export async function register(shortcut: string, handler: (e: ShortcutEvent) => void): Promise<void> {
  await invoke('plugin:global-shortcut|register', { shortcut });
  handlers.set(shortcut, handler);
  stop ??= onBridgeMessage((message) => {
    if (message.kind === 'shortcut') handlers.get(message.shortcut)?.({ shortcut: message.shortcut, state: message.state });
  });
}

export async function unregister(shortcut: string): Promise<void> {
  handlers.delete(shortcut);
  await invoke('plugin:global-shortcut|unregister', { shortcut });
}

export function isRegistered(shortcut: string): Promise<boolean> {
  return invoke<boolean>('plugin:global-shortcut|is_registered', { shortcut });
}
