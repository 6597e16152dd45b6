import { describe, expect, it } from 'vitest';
import { DEFAULT_SHORTCUT, SHORTCUT_CHOICES, currentShortcut, formatElapsed, shortcutLabel } from './status';

describe('shortcutLabel', () => {
  it.each([
    ['CommandOrControl+Shift+Space', 'Ctrl+Shift+Space', 'Cmd+Shift+Space'],
    ['CommandOrControl+Alt+Space', 'Ctrl+Alt+Space', 'Cmd+Option+Space'],
    ['CommandOrControl+Shift+D', 'Ctrl+Shift+D', 'Cmd+Shift+D'],
    ['Alt+Shift+D', 'Alt+Shift+D', 'Option+Shift+D'],
    ['F8', 'F8', 'F8'],
    ['commandorcontrol+alt+X', 'commandorcontrol+alt+X', 'commandorcontrol+alt+X'],
  ])('%s reads %s elsewhere and %s on a Mac', (accel, other, mac) => {
    expect(shortcutLabel(accel, false)).toBe(other);
    expect(shortcutLabel(accel, true)).toBe(mac);
  });
});

describe('currentShortcut', () => {
  const from = (value: string | null) => ({ get: async (key: string) => (key === 'solvari.shortcut' ? value : 'F8') });
  it.each([
    [null, DEFAULT_SHORTCUT],
    ['', DEFAULT_SHORTCUT],
    ['Ctrl+Shift+Space', DEFAULT_SHORTCUT],
    ['CommandOrControl+Shift+A', DEFAULT_SHORTCUT],
    ['f8', DEFAULT_SHORTCUT],
    ...SHORTCUT_CHOICES.map((c) => [c, c] as [string, string]),
  ])('stored %j reads as %s', async (stored, expected) => {
    expect(await currentShortcut(from(stored))).toBe(expected);
  });
});

it.each([
  [0, '0:00'], [9, '0:09'], [59, '0:59'], [60, '1:00'], [295, '4:55'], [600, '10:00'], [6001, '100:01'],
])('formatElapsed(%d) is %s', (s, text) => {
  expect(formatElapsed(s)).toBe(text);
});
