import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PlatformUpdates } from '../../platform/platform';
import { deferred } from './testMedia';
import { GONE_TEXT, refusedText, UpdateBanner } from './UpdateBanner';

afterEach(cleanup);

function updates(pending: () => Promise<string | null> = async () => null) {
  let announce: (version: string) => void = () => undefined;
  const end = vi.fn();
  const u = {
    pending: vi.fn(pending),
    onAvailable: vi.fn(async (cb: (v: string) => void) => {
      announce = cb;
      return end;
    }),
    install: vi.fn(async (): Promise<void> => undefined),
  };
  return { u, end, announce: (v: string) => act(async () => announce(v)) };
}

async function show(u?: PlatformUpdates) {
  const view = render(<UpdateBanner updates={u} />);
  await act(async () => {});
  return view;
}
const text = () => document.querySelector('.update-banner span')?.textContent ?? null;
const role = () => document.querySelector('.banner.update-banner')?.getAttribute('role') ?? null;
const button = () => screen.getByRole('button') as HTMLButtonElement;
const FAILED = " Couldn't install the update. Check your connection and try again, or use the tray menu.";

describe('UpdateBanner', () => {
  it('without updates shows nothing; with none pending and no event shows nothing', async () => {
    expect((await show(undefined)).container.innerHTML).toBe('');
    cleanup();
    const { u } = updates();
    expect((await show(u)).container.innerHTML).toBe('');
  });

  it('an update found while open shows at once; a failed download is told and the next press clears it', async () => {
    const { u, announce } = updates();
    await show(u);
    await announce('0.3.0');
    // A failed download leaves the update held.
    u.pending.mockImplementation(async () => '0.3.0');
    expect(role()).toBe('status');
    expect(text()).toBe('Solvari 0.3.0 is available.');
    const install = deferred<void>();
    u.install.mockReturnValueOnce(install.promise);
    await act(async () => void fireEvent.click(button()));
    expect([button().textContent, button().disabled]).toEqual(['Updating…', true]);
    await act(async () => install.reject('error sending request for url (https://dl.test/setup.exe)'));
    expect(text()).toBe('Solvari 0.3.0 is available.' + FAILED);
    // The failure is shown as an error, as the other screens show theirs.
    expect(role()).toBe('alert');
    expect([button().textContent, button().disabled]).toEqual(['Restart to update', false]);
    // A newer find keeps the sentence until the next press.
    await announce('0.3.1');
    expect(text()).toBe('Solvari 0.3.1 is available.' + FAILED);
    u.install.mockReturnValueOnce(new Promise(() => undefined));
    await act(async () => void fireEvent.click(button()));
    expect([text(), button().textContent, role()]).toEqual(['Solvari 0.3.1 is available.', 'Updating…', 'status']);
  });

  it.each([
    ['a refused package', () => Promise.reject('The signature verification failed'), refusedText('0.3.0')],
    ['an install that found nothing held', () => Promise.resolve(), GONE_TEXT],
  ])('after %s nothing is held: it says why and offers no button until a check finds the update again', async (_name, outcome, said) => {
    const held: Array<string | null> = ['0.3.0', null];
    const { u, announce } = updates(async () => held.shift() ?? null);
    await show(u);
    u.install.mockImplementationOnce(outcome);
    await act(async () => void fireEvent.click(button()));
    expect(text()).toBe(said);
    expect(role()).toBe('alert');
    expect(screen.queryByRole('button')).toBeNull();
    expect(u.install).toHaveBeenCalledTimes(1);
    // A later check finds it again: it is offered afresh.
    await announce('0.3.0');
    expect([text(), role(), button().textContent]).toEqual(['Solvari 0.3.0 is available.', 'status', 'Restart to update']);
  });

  it('shows what the native side holds; a failed query stays hidden', async () => {
    const { u } = updates(async () => '1.0.0');
    await show(u);
    expect(text()).toBe('Solvari 1.0.0 is available.');
    cleanup();
    const failing = updates(async () => Promise.reject(new Error('x')));
    expect((await show(failing.u)).container.innerHTML).toBe('');
  });

  it('ends its subscription when it goes away, also one that stands only afterwards', async () => {
    const { u, end } = updates();
    const view = await show(u);
    view.unmount();
    expect(end).toHaveBeenCalledTimes(1);

    const late = deferred<() => void>();
    const lateEnd = vi.fn();
    const u2 = { ...updates().u, onAvailable: vi.fn(() => late.promise) };
    const view2 = await show(u2);
    view2.unmount();
    await act(async () => late.resolve(lateEnd));
    expect(lateEnd).toHaveBeenCalledTimes(1);
  });
});
