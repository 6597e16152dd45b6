// Shortcut choices and the names of the events the main and pill pages exchange.
export const SETTINGS_CHANGED_EVENT = 'solvari://settings-changed';
export const SHORTCUT_RESULT_EVENT = 'solvari://shortcut-result';

export function formatElapsed(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
