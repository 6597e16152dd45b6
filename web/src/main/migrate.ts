import type { KeyValueStorage } from '../storage';

// Values written by earlier releases live under the legacy prefix. Each is
// copied only where the current key holds nothing (an empty text counts as a
// value), and the legacy key is removed either way. One operation at a time:
// the order matters when a removal fails and the move is tried again later.
export async function migrateStorageKeys(
  storage: KeyValueStorage,
  keys: readonly string[],
  oldPrefix = 'parlino.',
  newPrefix = 'solvari.',
): Promise<void> {
  for (const key of keys) {
    if (!key.startsWith(newPrefix)) continue;
    const legacyKey = oldPrefix + key.slice(newPrefix.length);
    const legacy = await storage.get(legacyKey);
    if (legacy === null) continue;
    if ((await storage.get(key)) === null) await storage.set(key, legacy);
    await storage.remove(legacyKey);
  }
}
