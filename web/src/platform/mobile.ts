// The adapter of the mobile shell, over the object the shell injects. Unlike
// the web storage, the shell's preferences store passes its failures on.
import type { KeyValueStorage } from '../storage';
import type { Platform } from './platform';
import { hostGlobals, type HostGlobals, type MobileShell } from './hosts';

export function makeMobilePlatform(globals: () => HostGlobals = hostGlobals): Platform {
  const shell = () => globals().__SOLVARI_MOBILE__ as MobileShell;
  const storage: KeyValueStorage = {
    async get(key) {
      const { value } = await shell().preferences.get({ key });
      return value ?? null;
    },
    async set(key, value) {
      await shell().preferences.set({ key, value });
    },
    async remove(key) {
      await shell().preferences.remove({ key });
    },
  };
  return {
    kind: 'mobile',
    storage,
    async copyText(text) {
      await shell().clipboard.write({ string: text });
    },
    ensureMicPermission: async () => true,
  };
}

export const mobilePlatform: Platform = makeMobilePlatform();
