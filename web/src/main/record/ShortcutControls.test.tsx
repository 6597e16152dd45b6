import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PlatformShortcuts, ShortcutChoiceResult } from '../../platform/platform';
import { ShortcutControls } from './ShortcutControls';
import { deferred } from './testMedia';

afterEach(cleanup);

function desktop(over: Partial<PlatformShortcuts> = {}) {
  const base = {
    kind: 'desktop' as const,
    mac: false,
    current: vi.fn(async () => 'F8' as string | null),
    choose: vi.fn(async (_a: string): Promise<ShortcutChoiceResult> => ({ ok: true })),
    autostart: { get: vi.fn(async () => true), set: vi.fn(async (_on: boolean) => undefined) },
  };
  return Object.assign(base, over) as typeof base;
}

async function show(shortcuts: PlatformShortcuts | undefined) {
  const view = render(<ShortcutControls shortcuts={shortcuts} />);
  await act(async () => {});
  return view;
}
const shortcutSelect = () => screen.getByLabelText('Shortcut') as HTMLSelectElement;
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;
const choose = (value: string) => act(async () => void fireEvent.change(shortcutSelect(), { target: { value } }));

describe('desktop shortcut card', () => {
  it('shows nothing without shortcuts', async () => {
    const { container } = await show(undefined);
    expect(container.innerHTML).toBe('');
  });

  it('shows the stored shortcut, announces it again, and offers the five choices with their labels', async () => {
    const shortcuts = desktop({ mac: true });
    await show(shortcuts);
    expect(shortcutSelect().value).toBe('F8');
    expect(shortcuts.choose.mock.calls).toEqual([['F8']]);
    expect([...shortcutSelect().options].map((o) => o.text)).toEqual([
      'Cmd+Shift+Space',
      'Cmd+Option+Space',
      'Cmd+Shift+D',
      'Option+Shift+D',
      'F8',
    ]);
    expect((screen.getByLabelText('Start Solvari when I sign in') as HTMLInputElement).checked).toBe(true);
    expect(document.querySelector('.controls.card .meta')!.textContent).toBe('Press the shortcut in any app to dictate there.');
  });

  it('a refused choice puts the previous one back and names the refused one; the next choice clears it', async () => {
    const shortcuts = desktop({ mac: true });
    await show(shortcuts);
    shortcuts.choose.mockResolvedValueOnce({ ok: false, reason: 'taken' });
    await choose('CommandOrControl+Alt+Space');
    expect(shortcutSelect().value).toBe('F8');
    expect(alertText()).toBe('Cmd+Option+Space is used by another app. Choose a different shortcut.');
    await choose('Alt+Shift+D');
    expect([shortcutSelect().value, alertText()]).toEqual(['Alt+Shift+D', null]);
    // The one already shown is no change and announces nothing.
    await choose('Alt+Shift+D');
    expect(shortcuts.choose).toHaveBeenCalledTimes(3);
  });

  it('a stored shortcut refused at showing stays selected and is named; none stored means the default', async () => {
    const shortcuts = desktop({ current: vi.fn(async () => null), choose: vi.fn(async () => ({ ok: false, reason: 'taken' as const })) });
    await show(shortcuts);
    expect(shortcutSelect().value).toBe('CommandOrControl+Shift+Space');
    expect(alertText()).toBe('Ctrl+Shift+Space is used by another app. Choose a different shortcut.');
  });

  it('the select stays usable while a choice waits for its answer', async () => {
    const answer = deferred<ShortcutChoiceResult>();
    const shortcuts = desktop();
    await show(shortcuts);
    shortcuts.choose.mockReturnValueOnce(answer.promise);
    await choose('CommandOrControl+Shift+D');
    expect(shortcutSelect().disabled).toBe(false);
    await act(async () => answer.resolve({ ok: true }));
    expect(shortcutSelect().value).toBe('CommandOrControl+Shift+D');
  });

  it.each([
    ['a failed query leaves it off', { get: vi.fn(async () => Promise.reject(new Error('x'))), set: vi.fn(async () => undefined) }, false, true],
    ['a failed change puts it back', { get: vi.fn(async () => false), set: vi.fn(async () => Promise.reject(new Error('x'))) }, false, false],
  ])('start at login: %s', async (_n, autostart, before, after) => {
    await show(desktop({ autostart }));
    const box = screen.getByLabelText('Start Solvari when I sign in') as HTMLInputElement;
    expect(box.checked).toBe(before);
    await act(async () => void fireEvent.click(box));
    expect(autostart.set).toHaveBeenCalledWith(true);
    expect(box.checked).toBe(after);
    expect(alertText()).toBeNull();
  });

  it('the login switch is off until its query answers, and absent without autostart', async () => {
    const pending = deferred<boolean>();
    await show(desktop({ autostart: { get: () => pending.promise, set: async () => undefined } }));
    const box = screen.getByLabelText('Start Solvari when I sign in') as HTMLInputElement;
    expect(box.checked).toBe(false);
    await act(async () => pending.resolve(true));
    expect(box.checked).toBe(true);
    cleanup();
    await show(desktop({ autostart: undefined }));
    expect(screen.queryByLabelText('Start Solvari when I sign in')).toBeNull();
  });
});

describe('extension shortcut card', () => {
  function extension(current: () => Promise<string | null>, set = vi.fn(async (_on: boolean) => true)) {
    return {
      kind: 'extension' as const,
      mac: true,
      current,
      openChromeShortcuts: vi.fn(async () => undefined),
      micButton: { get: vi.fn(async () => false), set },
    };
  }
  const bold = () => document.querySelector('.controls.card b')!.textContent;

  it.each([
    ['the browser text unchanged', async () => 'Alt+Shift+S', 'Alt+Shift+S'],
    ['Not set without a binding', async () => null, 'Not set'],
    ['Not set when the query fails', async () => Promise.reject(new Error('x')), 'Not set'],
  ])('shows %s', async (_n, current, text) => {
    const pending = deferred<void>();
    await show(extension(() => pending.promise.then(current)));
    expect(bold()).toBe('…');
    await act(async () => pending.resolve());
    expect(bold()).toBe(text);
  });

  it('Change opens the browser settings; a refused mic button turns back off', async () => {
    const set = vi.fn(async (_on: boolean) => false);
    const shortcuts = extension(async () => null, set);
    await show(shortcuts);
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Change' })));
    expect(shortcuts.openChromeShortcuts).toHaveBeenCalled();
    const box = screen.getByLabelText('Show a mic button on websites') as HTMLInputElement;
    await act(async () => void fireEvent.click(box));
    expect(set).toHaveBeenCalledWith(true);
    expect(box.checked).toBe(false);
  });
});
