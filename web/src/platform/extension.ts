// The adapter of the browser-extension popup. The permission page and the
// microphone button's content scripts belong to the extension itself.
import { webPlatform, type Platform } from './platform';
import { hostGlobals, isMac, type ExtensionHost, type HostGlobals } from './hosts';

export const MIC_SCRIPT_ID = 'solvari-mic';
const ALL_URLS = { origins: ['<all_urls>'] };

export function makeExtensionPlatform(globals: () => HostGlobals = hostGlobals): Platform {
  const host = () => globals().chrome as ExtensionHost;
  const unregisterMicScript = () => host().scripting.unregisterContentScripts({ ids: [MIC_SCRIPT_ID] }).catch(() => undefined);

  return {
    ...webPlatform,
    kind: 'extension',
    async ensureMicPermission() {
      try {
        const status = await globals().navigator?.permissions?.query({ name: 'microphone' });
        if (status?.state === 'granted') return true;
      } catch {
        // a failing query counts as not granted
      }
      await host().tabs.create({ url: host().runtime.getURL('permission.html') });
      return false;
    },
    shortcuts: {
      kind: 'extension',
      mac: isMac(globals()),
      async current() {
        const commands = await host().commands.getAll();
        return commands.find((c) => c.name === 'dictate')?.shortcut || null;
      },
      async openChromeShortcuts() {
        await host().tabs.create({ url: 'chrome://extensions/shortcuts' });
      },
      micButton: {
        async get() {
          const [permitted, scripts] = await Promise.all([
            host().permissions.contains(ALL_URLS),
            host().scripting.getRegisteredContentScripts({ ids: [MIC_SCRIPT_ID] }),
          ]);
          return permitted && scripts.some((s) => s.id === MIC_SCRIPT_ID);
        },
        async set(on) {
          if (!on) {
            await unregisterMicScript();
            await host().permissions.remove(ALL_URLS);
            return false;
          }
          if (!(await host().permissions.request(ALL_URLS))) return false;
          await unregisterMicScript();
          await host().scripting.registerContentScripts([
            { id: MIC_SCRIPT_ID, js: ['mic-flag.js', 'content.js'], matches: ['<all_urls>'], runAt: 'document_idle' },
          ]);
          return true;
        },
      },
    },
  };
}

export const extensionPlatform: Platform = makeExtensionPlatform();
