// Shortcut choices and the names of the events the main and pill pages
// exchange. Shared by both pages; keeps no state.
import { STORAGE_KEYS } from './storage';

export const SETTINGS_CHANGED_EVENT = 'solvari://settings-changed';
export const SHORTCUT_RESULT_EVENT = 'solvari://shortcut-result';

// In the order the shortcut select offers them.
export const SHORTCUT_CHOICES = [
  'CommandOrControl+Shift+Space',
  'CommandOrControl+Alt+Space',
  'CommandOrControl+Shift+D',
  'Alt+Shift+D',
  'F8',
] as const;

export type ShortcutChoice = (typeof SHORTCUT_CHOICES)[number];

export const DEFAULT_SHORTCUT: ShortcutChoice = SHORTCUT_CHOICES[0];

// What the pill page answers after applying the stored shortcut.
export interface ShortcutResult {
  accelerator: string;
  ok: boolean;
  reason?: 'taken';
}

export function shortcutLabel(accelerator: string, mac: boolean): string {
  return accelerator
    .split('+')
    .map((part) => {
      if (part === 'CommandOrControl') return mac ? 'Cmd' : 'Ctrl';
      if (part === 'Alt') return mac ? 'Option' : 'Alt';
      return part;
    })
    .join('+');
}

export async function currentShortcut(storage: { get(key: string): Promise<string | null | undefined> }): Promise<ShortcutChoice> {
  const stored = await storage.get(STORAGE_KEYS.shortcut);
  return stored && (SHORTCUT_CHOICES as readonly string[]).includes(stored) ? (stored as ShortcutChoice) : DEFAULT_SHORTCUT;
}

export function formatElapsed(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
