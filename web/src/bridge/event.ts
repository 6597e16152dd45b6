import { invoke, onBridgeMessage } from './core';

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

// Listens for an event emitted by the shell or by any page.
export async function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const eventId = await invoke<number>('plugin:event|listen', { event });
  const stop = onBridgeMessage((message) => {
    if (message.kind === 'event' && message.event === event) {
      handler({ event, payload: message.payload as T });
    }
  });
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    stop();
    void invoke('plugin:event|unlisten', { event, eventId }).catch(() => undefined);
  };
}

// Emits an event to every window.
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload: payload ?? null });
}
