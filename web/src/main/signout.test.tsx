// Signing out while a bulk deletion runs, with the real screens and service
// client against a service that ends a session on logout (later requests
// with its token are refused).
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import type { KeyValueStorage } from '../storage';
import type { Platform } from '../platform/platform';
import { deferred } from '../testing/deferred';

const host = vi.hoisted(() => ({ platform: {} as Platform }));
vi.mock('./platform', () => ({
  get platform() {
    return host.platform;
  },
}));

import { App } from './App';

type Sent = { method: string; path: string; auth?: string; status?: number };
let sent: Sent[];
let live: Set<string>;
let firstBatch: ReturnType<typeof deferred<void>>;

beforeEach(() => {
  sent = [];
  live = new Set(['good']);
  firstBatch = deferred<void>();
  const values: Record<string, string> = { 'solvari.token': 'good' };
  const storage: KeyValueStorage = {
    get: async (k) => values[k] ?? null,
    set: async (k, v) => void (values[k] = v),
    remove: async (k) => void delete values[k],
  };
  host.platform = { kind: 'desktop', storage, copyText: async () => undefined, ensureMicPermission: async () => true };
  let historyBatches = 0;
  vi.stubGlobal('scrollTo', vi.fn());
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const auth = (init.headers as Record<string, string>)?.Authorization;
      const entry: Sent = { method: init.method ?? 'GET', path: new URL(url).pathname, auth };
      sent.push(entry);
      const token = auth?.replace('Bearer ', '') ?? '';
      const answer = (status: number, body?: unknown) => {
        entry.status = status;
        return new Response(body === undefined ? null : JSON.stringify(body), { status });
      };
      if (entry.path === '/v1/auth/logout') {
        live.delete(token);
        return answer(204);
      }
      if (!live.has(token)) return answer(401, { error: 'unauthorized', message: 'x' });
      if (entry.method === 'DELETE' && entry.path === '/v1/me/history') {
        // The first batch is held until the test lets it go; two in all.
        if (++historyBatches === 1) {
          await firstBatch.promise;
          return answer(200, { deleted: 50, more: true });
        }
        return answer(200, { deleted: 7, more: false });
      }
      return answer(200, entry.path === '/v1/usage' ? { words_used: 1, word_limit: 2000 } : {});
    }),
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const click = (name: string) => act(async () => fireEvent.click(screen.getByRole('button', { name })));

it('Sign out during "Delete all my history": the deletion runs to its end, then the session ends', async () => {
  await act(async () => void render(<App />));
  await act(async () => fireEvent.click(screen.getByRole('link', { name: 'Privacy Settings' })));
  await click('Delete all my history');
  await click('Delete');
  await waitFor(() => expect(sent.some((r) => r.method === 'DELETE')).toBe(true));
  await click('Sign out');
  expect(screen.getByRole('button', { name: 'Sign in' })).toBeTruthy();
  // The session is still needed for the next batch.
  expect(sent.filter((r) => r.path === '/v1/auth/logout')).toEqual([]);

  await act(async () => firstBatch.resolve());
  await waitFor(() => expect(sent.at(-1)?.path).toBe('/v1/auth/logout'));
  const deletions = sent.filter((r) => r.method === 'DELETE');
  expect(deletions).toEqual([
    { method: 'DELETE', path: '/v1/me/history', auth: 'Bearer good', status: 200 },
    { method: 'DELETE', path: '/v1/me/history', auth: 'Bearer good', status: 200 },
  ]);
  expect(sent.at(-1)).toEqual({ method: 'POST', path: '/v1/auth/logout', auth: 'Bearer good', status: 204 });
  expect(live.has('good')).toBe(false);
});
