import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../api/client';
import type { KeyValueStorage } from '../storage';
import type { Platform } from '../platform/platform';

// The page's one Platform, replaced per test.
const host = vi.hoisted(() => ({ platform: {} as Platform }));
vi.mock('./platform', () => ({
  get platform() {
    return host.platform;
  },
}));
// Screens that let a test act as a screen would: call the service, meet an
// unauthorized answer, delete the account.
vi.mock('./screens', async (original) => {
  const real = await original<typeof import('./screens')>();
  const Probe = ({ name, api, onUnauthorized }: { name: string; api: ApiClient; onUnauthorized: () => void }) => (
    <section>
      <h2>{name}</h2>
      <button onClick={() => void api.usage().catch(onUnauthorized)}>probe {name}</button>
    </section>
  );
  return {
    ...real,
    RecordScreen: (p: { api: ApiClient; onUnauthorized: () => void }) => <Probe name="Record" {...p} />,
    HistoryScreen: (p: { api: ApiClient; onUnauthorized: () => void }) => <Probe name="History" {...p} />,
    PrivacySettings: (p: { onAccountDeleted: () => void; onOpenPrivacy: () => void }) => (
      <section>
        <h2>Privacy Settings</h2>
        <button onClick={p.onAccountDeleted}>delete account</button>
        <button onClick={p.onOpenPrivacy}>read privacy</button>
      </section>
    ),
  };
});

import { App } from './App';

function memoryStorage(values: Record<string, string> = {}) {
  const storage: KeyValueStorage & { values: Record<string, string> } = {
    values,
    get: vi.fn(async (k: string) => (k in values ? values[k] : null)),
    set: vi.fn(async (k: string, v: string) => void (values[k] = v)),
    remove: vi.fn(async (k: string) => void delete values[k]),
  };
  return storage;
}

function usePlatform(kind: Platform['kind'], values: Record<string, string> = {}) {
  const storage = memoryStorage(values);
  host.platform = { kind, storage, copyText: async () => undefined, ensureMicPermission: async () => true };
  return storage;
}

// The stand-in for the service: tokens it accepts, and what it was sent.
let accepted = new Set<string>();
const sent: { url: string; auth?: string }[] = [];
let logoutAnswer: () => Promise<Response>;
beforeEach(() => {
  accepted = new Set(['good']);
  sent.length = 0;
  logoutAnswer = async () => new Response(null, { status: 204 });
  vi.stubGlobal('scrollTo', vi.fn());
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const auth = (init.headers as Record<string, string>)?.Authorization;
      sent.push({ url, auth });
      if (url.endsWith('/v1/auth/login')) return new Response('{"access_token":"good"}');
      if (url.endsWith('/v1/auth/logout')) return logoutAnswer();
      const ok = auth !== undefined && accepted.has(auth.replace('Bearer ', ''));
      return ok ? new Response('{"words_used":1,"word_limit":2}') : new Response('{"error":"unauthorized","message":"x"}', { status: 401 });
    }),
  );
  window.history.replaceState({}, '', '/');
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

async function start() {
  let view!: ReturnType<typeof render>;
  await act(async () => {
    view = render(<App />);
  });
  return view;
}
async function signIn() {
  fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'a@b.c' } });
  fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'password1' } });
  await act(async () => fireEvent.submit(document.querySelector('form')!));
}
const click = async (name: string) => act(async () => fireEvent.click(screen.getByRole('button', { name })));
const tabs = () => [...document.querySelectorAll('.tabs button')].map((b) => `${b.textContent}${b.className === 'tab active' ? '*' : ''}`);
// The site and legal pages load on their own once opened.
const eventually = (check: () => void) => waitFor(check, { timeout: 60_000 });
const heading = () => screen.getAllByRole('heading').map((h) => h.textContent);

describe('App start-up', () => {
  it('shows nothing until the legacy token is moved and read, then the frame on Record', async () => {
    const storage = usePlatform('desktop', { 'parlino.token': 'good' });
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const realGet = storage.get;
    storage.get = vi.fn(async (k: string) => {
      await gate;
      return realGet(k);
    });
    const { container } = render(<App />);
    await act(async () => undefined);
    expect(container.innerHTML).toBe('');
    await act(async () => release());
    expect(storage.values).toEqual({ 'solvari.token': 'good' });
    expect(tabs()).toEqual(['Record*', 'History', 'Dictionary']);
    expect(container.querySelector('.app > header.app-header .brand .logo-mark')!.getAttribute('width')).toBe('32');
  });

  it.each([
    ['desktop', 'sign-in screen without back button', () => !!screen.queryByRole('button', { name: 'Sign in' }) && !screen.queryByRole('button', { name: '← Back' })],
    ['web', 'landing page', () => !!document.querySelector('.landing')],
  ] as const)('no token, %s kind: %s', async (kind, _what, check) => {
    usePlatform(kind);
    await start();
    await eventually(() => expect(check()).toBe(true));
    expect(document.querySelector('.site-footer')).not.toBeNull();
  });

  it('a failing store counts as signed out', async () => {
    const storage = usePlatform('mobile');
    storage.get = vi.fn(async () => {
      throw new Error('locked');
    });
    await start();
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeTruthy();
  });
});

describe('App signed in and out (desktop)', () => {
  it('signs in, keeps tab on sign-out, returns to Record on the next sign-in; the address never changes', async () => {
    const storage = usePlatform('desktop');
    const pushes = vi.spyOn(window.history, 'pushState');
    await start();
    await signIn();
    expect(storage.values['solvari.token']).toBe('good');
    expect(tabs()).toEqual(['Record*', 'History', 'Dictionary']);
    await click('History');
    expect(tabs()).toEqual(['Record', 'History*', 'Dictionary']);
    // Screens get a client of the current token.
    await click('probe History');
    expect(sent.at(-1)).toEqual({ url: 'http://127.0.0.1:8787/v1/usage', auth: 'Bearer good' });
    await click('Sign out');
    expect(storage.values['solvari.token']).toBeUndefined();
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeTruthy();
    await signIn();
    expect(tabs()).toEqual(['Record*', 'History', 'Dictionary']);
    expect(pushes).not.toHaveBeenCalled();
    expect(window.location.pathname).toBe('/');
    pushes.mockRestore();
  });

  it('Sign out ends the session at the service without waiting for its answer', async () => {
    // No answer at all, and a failed request.
    for (const answer of [() => new Promise<Response>(() => undefined), () => Promise.reject(new TypeError('offline'))]) {
      logoutAnswer = answer;
      const storage = usePlatform('desktop', { 'solvari.token': 'good' });
      await start();
      await click('Sign out');
      expect(sent.at(-1)).toEqual({ url: 'http://127.0.0.1:8787/v1/auth/logout', auth: 'Bearer good' });
      expect(storage.values['solvari.token']).toBeUndefined();
      expect(screen.getByRole('button', { name: 'Sign in' })).toBeTruthy();
      cleanup();
    }
  });

  it('an unauthorized answer signs the user out', async () => {
    const storage = usePlatform('desktop', { 'solvari.token': 'stale' });
    await start();
    await click('probe Record');
    await act(async () => undefined);
    expect(storage.values['solvari.token']).toBeUndefined();
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeTruthy();
  });

  it('a legal page hides header and tabs; back returns to the same tab', async () => {
    usePlatform('desktop', { 'solvari.token': 'good' });
    await start();
    await click('History');
    await act(async () => fireEvent.click(screen.getByRole('link', { name: 'Terms' })));
    expect(document.querySelector('.app-header, .tabs')).toBeNull();
    await eventually(() => expect(heading()).toContain('Terms of Service'));
    await click('← Back');
    expect(tabs()).toEqual(['Record', 'History*', 'Dictionary']);
  });

  it('Privacy Settings keeps the tab bar with no tab marked; any tab, the current one too, leaves it', async () => {
    usePlatform('desktop', { 'solvari.token': 'good' });
    await start();
    await click('Dictionary');
    await act(async () => fireEvent.click(screen.getByRole('link', { name: 'Privacy Settings' })));
    expect(heading()).toContain('Privacy Settings');
    expect(tabs()).toEqual(['Record', 'History', 'Dictionary']);
    expect(screen.getByRole('button', { name: '← Back' }).className).toBe('link back');
    await click('Dictionary');
    expect(heading()).not.toContain('Privacy Settings');
    expect(tabs()).toEqual(['Record', 'History', 'Dictionary*']);
  });

  it('asks for a garbage collection once the screen has changed, not when the same tab is pressed again', async () => {
    const gc = vi.fn();
    vi.stubGlobal('gc', gc);
    usePlatform('desktop', { 'solvari.token': 'good' });
    await start();
    await click('History');
    await eventually(() => expect(gc).toHaveBeenCalledTimes(1));
    // The screen left is gone from the page when the collection is asked for.
    gc.mockImplementation(() => expect(screen.queryByRole('heading', { name: 'History' })).toBeNull());
    await click('Record');
    await eventually(() => expect(gc).toHaveBeenCalledTimes(2));
    await click('Record');
    await act(async () => fireEvent.click(screen.getByRole('link', { name: 'Privacy Settings' })));
    await eventually(() => expect(heading()).toContain('Privacy Settings'));
    gc.mockImplementation(() => undefined);
    // Pressing Record again changed nothing: only the Privacy Settings showing counts.
    await eventually(() => expect(gc).toHaveBeenCalledTimes(3));
    await click('History');
    await eventually(() => expect(gc).toHaveBeenCalledTimes(4));
  });

  it('account deletion removes all six keys and shows the sign-in screen', async () => {
    const keys = { 'solvari.token': 'good', 'solvari.tone': 'formal', 'solvari.autoCopy': 'false', 'solvari.language': 'de', 'solvari.translate': 'true', 'solvari.shortcut': 'F8' };
    const storage = usePlatform('desktop', { ...keys, 'other.key': 'x' });
    await start();
    await act(async () => fireEvent.click(screen.getByRole('link', { name: 'Privacy Settings' })));
    await click('delete account');
    expect((storage.remove as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toEqual(Object.keys(keys));
    expect(storage.values).toEqual({ 'other.key': 'x' });
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeTruthy();
  });
});

describe('App page addresses (web)', () => {
  const at = (path: string) => window.history.replaceState({}, '', path);

  it.each([
    ['/signin', 'login', true],
    ['/signup', 'register', true],
    ['/privacy-settings', 'login', true],
    ['/nowhere', 'landing', false],
  ])('signed out on %s shows %s', async (path, what, back) => {
    usePlatform('web');
    at(path);
    await start();
    if (what === 'landing') {
      await eventually(() => expect(document.querySelector('.landing')).not.toBeNull());
      return;
    }
    const submitLabel = document.querySelector('button[type=submit]')!.textContent;
    expect(submitLabel).toBe(what === 'login' ? 'Sign in' : 'Create account');
    expect(!!screen.queryByRole('button', { name: '← Back' })).toBe(back);
  });

  it('after signing in on /signup the address becomes / without a new entry', async () => {
    usePlatform('web');
    at('/signup');
    await start();
    await click('Have an account? Sign in');
    const length = window.history.length;
    await signIn();
    expect(window.location.pathname).toBe('/');
    expect(window.history.length).toBe(length);
    expect(tabs()).toEqual(['Record*', 'History', 'Dictionary']);
  });

  it('signed out on /privacy-settings, signing in opens Privacy Settings and keeps the address', async () => {
    usePlatform('web');
    at('/privacy-settings');
    await start();
    await signIn();
    expect(window.location.pathname).toBe('/privacy-settings');
    expect(heading()).toContain('Privacy Settings');
  });

  it('navigation pushes addresses and scrolls to the top; back and forward follow the address', async () => {
    usePlatform('web', { 'solvari.token': 'good' });
    at('/');
    await start();
    await act(async () => fireEvent.click(screen.getByRole('link', { name: 'Terms' })));
    expect(window.location.pathname).toBe('/terms');
    expect(window.scrollTo).toHaveBeenCalledWith(0, 0);
    await act(async () => {
      at('/privacy-settings');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    expect(heading()).toContain('Privacy Settings');
    await click('← Back');
    expect(window.location.pathname).toBe('/');
  });

  it('account deletion in the web kind shows the landing page', async () => {
    usePlatform('web', { 'solvari.token': 'good' });
    at('/privacy-settings');
    await start();
    await click('delete account');
    expect(window.location.pathname).toBe('/');
    await eventually(() => expect(document.querySelector('.landing')).not.toBeNull());
  });
});
