import { describe, expect, it, vi } from 'vitest';
import { makeMobilePlatform } from './mobile';
import type { HostGlobals } from './hosts';

function fakeShell() {
  const prefs = new Map<string, string>();
  const shell = {
    isNativePlatform: () => true,
    preferences: {
      get: vi.fn(async ({ key }: { key: string }) => ({ value: prefs.has(key) ? prefs.get(key)! : null })),
      set: vi.fn(async ({ key, value }: { key: string; value: string }) => void prefs.set(key, value)),
      remove: vi.fn(async ({ key }: { key: string }) => void prefs.delete(key)),
    },
    clipboard: { write: vi.fn(async (_o: { string: string }) => undefined) },
  };
  const g: HostGlobals = { __SOLVARI_MOBILE__: shell };
  return { shell, prefs, platform: makeMobilePlatform(() => g) };
}

describe('mobilePlatform', () => {
  it('keeps settings in the shell preferences store', async () => {
    const { platform, prefs } = fakeShell();
    expect(await platform.storage.get('solvari.token')).toBeNull();
    await platform.storage.set('solvari.token', '');
    expect(await platform.storage.get('solvari.token')).toBe('');
    await platform.storage.remove('solvari.token');
    expect(prefs.size).toBe(0);
  });

  it('passes store failures on, unlike the web storage', async () => {
    const { platform, shell } = fakeShell();
    shell.preferences.get.mockRejectedValueOnce(new Error('store locked'));
    await expect(platform.storage.get('k')).rejects.toThrow('store locked');
  });

  it('copies as a plain string and has no shortcuts or updates', async () => {
    const { platform, shell } = fakeShell();
    await platform.copyText('hi');
    expect(shell.clipboard.write).toHaveBeenCalledWith({ string: 'hi' });
    expect(await platform.ensureMicPermission()).toBe(true);
    expect([platform.kind, platform.shortcuts, platform.updates]).toEqual(['mobile', undefined, undefined]);
  });

  it('reaches the shell only when an operation is called', () => {
    expect(() => makeMobilePlatform(() => ({}))).not.toThrow();
  });
});
