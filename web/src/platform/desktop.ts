// The adapter of the desktop program's main window. It reaches the shell only
// through the bridge bindings, loaded when an operation is first used, so
// choosing or holding this adapter works in hosts without the shell.
import { webStorage, STORAGE_KEYS } from '../storage';
import { webPlatform, type Platform, type ShortcutChoiceResult } from './platform';
import { currentShortcut, SETTINGS_CHANGED_EVENT, SHORTCUT_RESULT_EVENT, type ShortcutResult } from '../status';
import { isMac } from './hosts';

export const SHORTCUT_RESULT_TIMEOUT_MS = 3000;

const core = () => import('../bridge/core');
const events = () => import('../bridge/event');

// The pill page owns the system registration and learns the choice only from
// local settings; it answers each announcement with a ShortcutResult.
export async function chooseDesktopShortcut(accelerator: string): Promise<ShortcutChoiceResult> {
  const previous = await currentShortcut(webStorage);
  await webStorage.set(STORAGE_KEYS.shortcut, accelerator);

  return new Promise<ShortcutChoiceResult>((resolve) => {
    let ended = false;
    let stopListening: (() => void) | undefined;

    const end = async (result: ShortcutChoiceResult) => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      stopListening?.();
      // Settings must name what the pill page still holds.
      if (!result.ok) await webStorage.set(STORAGE_KEYS.shortcut, previous);
      resolve(result);
    };

    // Silence counts as acceptance: the pill page may not be loaded yet.
    const timer = setTimeout(() => void end({ ok: true }), SHORTCUT_RESULT_TIMEOUT_MS);

    events()
      .then(async ({ listen, emit }) => {
        const stop = await listen<ShortcutResult>(SHORTCUT_RESULT_EVENT, ({ payload }) => {
          if (payload?.accelerator !== accelerator) return; // an answer to another choice
          void end(payload.ok === true ? { ok: true } : { ok: false, reason: 'taken' });
        });
        if (ended) {
          stop();
          return;
        }
        stopListening = stop;
        // Listen first, so an immediate answer cannot be missed.
        await emit(SETTINGS_CHANGED_EVENT);
      })
      .catch(() => undefined); // nothing is reported; the timer ends the wait
  });
}

export const desktopPlatform: Platform = {
  ...webPlatform,
  kind: 'desktop',
  async copyText(text) {
    const { writeText } = await import('../bridge/clipboard');
    await writeText(text);
  },
  shortcuts: {
    kind: 'desktop',
    mac: isMac(),
    current: () => currentShortcut(webStorage),
    choose: chooseDesktopShortcut,
    autostart: {
      async get() {
        const { isEnabled } = await import('../bridge/autostart');
        return isEnabled();
      },
      async set(on) {
        const { enable, disable } = await import('../bridge/autostart');
        await (on ? enable() : disable());
      },
    },
  },
  updates: {
    async pending() {
      const { invoke } = await core();
      return invoke<string | null>('pending_update');
    },
    async onAvailable(callback) {
      const { listen } = await events();
      return listen<{ version: string }>('update-available', ({ payload }) => callback(payload.version));
    },
    async install() {
      const { invoke } = await core();
      await invoke('install_update');
    },
  },
};
