// What the pill says for each status, and how long it stays up.
import { formatElapsed } from '../status';

export type PillStatus =
  | { kind: 'listening'; seconds: number }
  | { kind: 'working' }
  | { kind: 'inserted' }
  | { kind: 'copied' }
  | { kind: 'no_speech' }
  | { kind: 'signed_out' }
  | { kind: 'error'; message: string };

export interface PillTextOptions {
  mac: boolean;
  canHold: boolean;
}

export function pillText(status: PillStatus, { mac, canHold }: PillTextOptions): string {
  switch (status.kind) {
    case 'listening':
      return `Listening ${formatElapsed(status.seconds)} \u00b7 ${canHold ? 'release or tap' : 'press again'} to finish`;
    case 'working':
      return 'Working\u2026';
    case 'inserted':
      return 'Inserted \u2713';
    case 'copied':
      return `Copied \u2014 press ${mac ? 'Cmd' : 'Ctrl'}+V`;
    case 'no_speech':
      return 'No speech detected';
    case 'signed_out':
      return 'Sign in to Solvari first';
    case 'error':
      return status.message;
  }
}

// Milliseconds until the pill hides, or null while the status should stay.
export function statusDismissDelay(status: PillStatus): number | null {
  switch (status.kind) {
    case 'listening':
    case 'working':
      return null;
    case 'inserted':
      return 1000;
    case 'copied':
      return 3000;
    default:
      return 4000;
  }
}
