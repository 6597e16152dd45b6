// The host the page runs in (a web page, the browser extension, the desktop
// program, the mobile shell): what each offers the main window, and the
// plain web page's own.
import { webStorage, type KeyValueStorage } from '../storage';

export type PlatformKind = 'web' | 'extension' | 'desktop' | 'mobile';

export interface ShortcutChoiceResult {
  ok: boolean;
  reason?: 'taken';
}

export interface PlatformShortcuts {
  kind: 'desktop' | 'extension';
  mac: boolean;
  current(): Promise<string | null>;
  choose?(accelerator: string): Promise<ShortcutChoiceResult>;
  autostart?: { get(): Promise<boolean>; set(on: boolean): Promise<void> };
  openChromeShortcuts?(): Promise<void>;
  micButton?: { get(): Promise<boolean>; set(on: boolean): Promise<boolean> };
}

export interface PlatformUpdates {
  pending(): Promise<string | null>;
  onAvailable(callback: (version: string) => void): Promise<() => void>;
  install(): Promise<void>;
}

export interface Platform {
  kind: PlatformKind;
  storage: KeyValueStorage;
  copyText(text: string): Promise<void>;
  ensureMicPermission(): Promise<boolean>;
  shortcuts?: PlatformShortcuts;
  updates?: PlatformUpdates;
}

export const webPlatform: Platform = {
  kind: 'web',
  storage: webStorage,
  async copyText(text) {
    await globalThis.navigator.clipboard.writeText(text);
  },
  ensureMicPermission: async () => true,
};
