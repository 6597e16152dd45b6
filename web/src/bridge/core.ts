// The page side of the shell's bridge. The shell injects `__SOLVARI_BRIDGE__`
// at document creation; these bindings are the only page code that touches it.
// Every call carries the calling window and origin as the shell knows them,
// so nothing here claims an identity.

export type ShortcutState = 'Pressed' | 'Released';

export type BridgeMessage =
  | { kind: 'event'; event: string; payload: unknown; id?: number }
  | { kind: 'shortcut'; shortcut: string; state: ShortcutState };

export interface RawBridge {
  // Own commands by name ("paste_text"), service commands as
  // "plugin:<service>|<command>". Resolves with the JSON answer, rejects with
  // the error text.
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Messages the shell pushes to this page: events and shortcut presses.
  subscribe(listener: (message: BridgeMessage) => void): void;
}

declare global {
  interface Window {
    __SOLVARI_BRIDGE__?: RawBridge;
  }
}

export function hasShellBridge(): boolean {
  return typeof window !== 'undefined' && window.__SOLVARI_BRIDGE__ !== undefined;
}

function bridge(): RawBridge {
  const raw = typeof window !== 'undefined' ? window.__SOLVARI_BRIDGE__ : undefined;
  if (!raw) throw new Error('The Solvari shell is not available.');
  return raw;
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().invoke(cmd, args)) as T;
}

type Listener = (message: BridgeMessage) => void;
const listeners = new Set<Listener>();
let subscribed = false;

// One subscription to the shell per page, fanned out here.
export function onBridgeMessage(listener: Listener): () => void {
  if (!subscribed) {
    bridge().subscribe((message) => {
      for (const l of [...listeners]) {
        // One listener's fault must not keep the message from the others.
        try {
          l(message);
        } catch (error) {
          console.error(error);
        }
      }
    });
    subscribed = true;
  }
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
