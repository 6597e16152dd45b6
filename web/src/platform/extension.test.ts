import { describe, expect, it, vi } from 'vitest';
import { makeExtensionPlatform, MIC_SCRIPT_ID } from './extension';
import type { HostGlobals, RegisteredContentScript } from './hosts';

function fakeBrowser({ mic = 'prompt' as string | Error, granted = true, commands = [] as { name?: string; shortcut?: string }[] } = {}) {
  const scripts = new Map<string, RegisteredContentScript>();
  let hostPermission = false;
  const chrome = {
    runtime: { id: 'ext-id', getURL: (p: string) => `chrome-extension://ext-id/${p}` },
    tabs: { create: vi.fn(async () => ({})) },
    commands: { getAll: vi.fn(async () => commands) },
    permissions: {
      contains: vi.fn(async () => hostPermission),
      request: vi.fn(async () => (hostPermission = granted)),
      remove: vi.fn(async () => !(hostPermission = false)),
    },
    scripting: {
      getRegisteredContentScripts: vi.fn(async ({ ids }: { ids?: string[] } = {}) => [...scripts.values()].filter((s) => !ids || ids.includes(s.id))),
      registerContentScripts: vi.fn(async (list: RegisteredContentScript[]) => {
        for (const s of list) {
          if (scripts.has(s.id)) throw new Error(`Duplicate script ID '${s.id}'`);
          scripts.set(s.id, s);
        }
      }),
      unregisterContentScripts: vi.fn(async ({ ids }: { ids?: string[] } = {}) => {
        for (const id of ids ?? []) if (!scripts.delete(id)) throw new Error(`Nonexistent script ID '${id}'`);
      }),
    },
  };
  const navigator = {
    userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)',
    permissions: { query: vi.fn(async () => (mic instanceof Error ? Promise.reject(mic) : { state: mic })) },
  };
  const g: HostGlobals = { chrome, navigator };
  return { chrome, navigator, scripts, platform: makeExtensionPlatform(() => g), setPermission: (v: boolean) => (hostPermission = v) };
}

describe('extensionPlatform', () => {
  it.each([
    ['granted', true, false],
    ['prompt', false, true],
    ['denied', false, true],
    [new Error('unsupported'), false, true],
  ])('microphone %s: yields %s, opens the permission page: %s', async (mic, yields, opens) => {
    const b = fakeBrowser({ mic });
    expect(await b.platform.ensureMicPermission()).toBe(yields);
    expect(b.navigator.permissions.query).toHaveBeenCalledWith({ name: 'microphone' });
    expect(b.chrome.tabs.create.mock.calls).toEqual(opens ? [[{ url: 'chrome-extension://ext-id/permission.html' }]] : []);
  });

  it.each([
    [[{ name: 'dictate', shortcut: 'Alt+Shift+D' }], 'Alt+Shift+D'],
    [[{ name: '_execute_action', shortcut: 'Ctrl+B' }, { name: 'dictate', shortcut: '' }], null],
    [[{ name: 'other', shortcut: 'Ctrl+X' }], null],
  ])('current shortcut from commands %j is %j', async (commands, expected) => {
    const { platform } = fakeBrowser({ commands });
    expect(await platform.shortcuts!.current()).toBe(expected);
  });

  it('has shortcut controls of its own kind and no updates', async () => {
    const b = fakeBrowser();
    expect(b.platform.shortcuts).toMatchObject({ kind: 'extension', mac: true });
    expect(b.platform.shortcuts!.choose).toBeUndefined();
    expect(b.platform.updates).toBeUndefined();
    await b.platform.shortcuts!.openChromeShortcuts!();
    expect(b.chrome.tabs.create).toHaveBeenCalledWith({ url: 'chrome://extensions/shortcuts' });
  });

  it('switches the microphone button on and off', async () => {
    const b = fakeBrowser();
    const mic = b.platform.shortcuts!.micButton!;
    expect(await mic.get()).toBe(false);
    expect(await mic.set(true)).toBe(true);
    expect(b.scripts.get(MIC_SCRIPT_ID)).toEqual({ id: 'solvari-mic', js: ['mic-flag.js', 'content.js'], matches: ['<all_urls>'], runAt: 'document_idle' });
    expect(b.chrome.permissions.request).toHaveBeenCalledWith({ origins: ['<all_urls>'] });
    expect(await mic.get()).toBe(true);
    // Switching on again replaces the script instead of failing on a duplicate.
    expect(await mic.set(true)).toBe(true);
    expect(await mic.set(false)).toBe(false);
    expect(b.scripts.size).toBe(0);
    expect(await mic.get()).toBe(false);
    // Off when already off: the failed unregistration is ignored.
    expect(await mic.set(false)).toBe(false);
  });

  it('needs both the permission and the script to count as on; a refused permission registers nothing', async () => {
    const b = fakeBrowser({ granted: false });
    const mic = b.platform.shortcuts!.micButton!;
    expect(await mic.set(true)).toBe(false);
    expect(b.chrome.scripting.registerContentScripts).not.toHaveBeenCalled();
    b.setPermission(true);
    expect(await mic.get()).toBe(false);
  });

  it('passes other failures on', async () => {
    const b = fakeBrowser();
    b.chrome.scripting.registerContentScripts.mockRejectedValueOnce(new Error('bad script'));
    await expect(b.platform.shortcuts!.micButton!.set(true)).rejects.toThrow('bad script');
  });
});
