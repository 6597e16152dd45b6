import { describe, expect, it, vi } from 'vitest';
import { DEFAULT_SHORTCUT, SHORTCUT_RESULT_EVENT } from '../status';
import type { KeyValueStorage } from '../storage';
import { positionPill, type PillWindow } from './position';
import { applyShortcut } from './shortcut';

function monitor(x: number, y: number, width: number, height: number, scaleFactor: number) {
  return {
    position: { x, y },
    size: { width, height },
    scaleFactor,
    // A taskbar's work area must not move the pill.
    workArea: { position: { x, y }, size: { width, height: height - 48 } },
  };
}

function pillWindow(m: ReturnType<typeof monitor> | null, width: number, height: number) {
  const setPosition = vi.fn(async () => null);
  const win: PillWindow = { primaryMonitor: async () => m, outerSize: async () => ({ width, height }), setPosition };
  return { win, setPosition };
}

describe('positionPill', () => {
  it.each([
    ['1920 x 1080 at scale 1', monitor(0, 0, 1920, 1080, 1), 240, 56, { x: 840, y: 944 }],
    ['2880 x 1620 at scale 1.5', monitor(0, 0, 2880, 1620, 1.5), 360, 84, { x: 1260, y: 1416 }],
    ['an odd width rounds the half upward', monitor(0, 0, 1365, 768, 1), 240, 56, { x: 563, y: 632 }],
    ['a monitor left of the origin', monitor(-1920, 0, 1920, 1080, 1), 240, 56, { x: -1080, y: 944 }],
    ['a margin of 80 x 1.25 = 100', monitor(0, 0, 1600, 900, 1.25), 300, 70, { x: 650, y: 730 }],
  ])('%s', async (_name, m, width, height, expected) => {
    const { win, setPosition } = pillWindow(m, width, height);
    await positionPill(win);
    expect(setPosition).toHaveBeenCalledWith(expected);
  });

  it('leaves the window where it is without a primary monitor, and fails when a query fails', async () => {
    const { win, setPosition } = pillWindow(null, 240, 56);
    await positionPill(win);
    expect(setPosition).not.toHaveBeenCalled();
    await expect(positionPill({ ...win, outerSize: () => Promise.reject('gone') })).rejects.toBe('gone');
  });
});

describe('applyShortcut', () => {
  const storage = (shortcut: string | null): KeyValueStorage => ({
    get: async (key) => (key === 'solvari.shortcut' ? shortcut : null),
    set: async () => undefined,
    remove: async () => undefined,
  });

  it.each([
    ['F8', { ok: true }, { accelerator: 'F8', ok: true }],
    ['Ctrl+Q', { ok: true }, { accelerator: DEFAULT_SHORTCUT, ok: true }],
    [null, { ok: true }, { accelerator: DEFAULT_SHORTCUT, ok: true }],
    ['Alt+Shift+D', { ok: false, reason: 'taken' }, { accelerator: 'Alt+Shift+D', ok: false, reason: 'taken' }],
  ] as const)('stored %j: answers %j', async (stored, answer, payload) => {
    const setShortcut = vi.fn(async () => answer);
    const emit = vi.fn(async () => undefined);
    await applyShortcut({ controller: { setShortcut }, storage: storage(stored), emit });
    expect(setShortcut).toHaveBeenCalledWith(payload.accelerator);
    expect(emit).toHaveBeenCalledWith(SHORTCUT_RESULT_EVENT, payload);
  });
});
