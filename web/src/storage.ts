// The texts the pages keep in local storage: the sign-in token and the
// dictation settings, under keys of one prefix. The main window writes them;
// the pill and the extension recorder only read them.
export const STORAGE_PREFIX = 'solvari.';

export const STORAGE_KEYS = {
  token: 'solvari.token',
  tone: 'solvari.tone',
  autoCopy: 'solvari.autoCopy',
  language: 'solvari.language',
  translate: 'solvari.translate',
  shortcut: 'solvari.shortcut',
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

// Texts under keys; `get` answers null for a missing key.
export interface KeyValueStorage {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  remove(key: string): Promise<void>;
}

// Local storage can be switched off or refuse access; every such failure
// reads as a missing key and a lost write, never as an error.
export const webStorage: KeyValueStorage = {
  async get(key) {
    try {
      return globalThis.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  async set(key, value) {
    try {
      globalThis.localStorage.setItem(key, value);
    } catch {
      // lost, by design
    }
  },
  async remove(key) {
    try {
      globalThis.localStorage.removeItem(key);
    } catch {
      // kept, by design
    }
  },
};
