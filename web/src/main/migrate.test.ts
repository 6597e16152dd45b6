import { describe, expect, it } from 'vitest';
import { migrateStorageKeys } from './migrate';
import { STORAGE_KEYS, type KeyValueStorage } from '../storage';

function recordingStorage(initial: Record<string, string>, failRemove = false) {
  const values = { ...initial };
  const log: string[] = [];
  const storage: KeyValueStorage = {
    async get(k) {
      log.push(`get ${k}`);
      return k in values ? values[k] : null;
    },
    async set(k, v) {
      log.push(`set ${k}=${v}`);
      values[k] = v;
    },
    async remove(k) {
      log.push(`remove ${k}`);
      if (!failRemove) delete values[k];
    },
  };
  return { storage, values, log };
}

const KEYS = Object.values(STORAGE_KEYS);

describe('migrateStorageKeys', () => {
  it.each([
    ['legacy only: copied, legacy removed', { 'parlino.tone': 'formal' }, { 'solvari.tone': 'formal' }],
    ['both: current kept, legacy removed', { 'parlino.tone': 'formal', 'solvari.tone': 'casual' }, { 'solvari.tone': 'casual' }],
    ['empty current text is a value', { 'parlino.tone': 'formal', 'solvari.tone': '' }, { 'solvari.tone': '' }],
    ['empty legacy text is copied', { 'parlino.language': '' }, { 'solvari.language': '' }],
    ['token moved', { 'parlino.token': 'abc' }, { 'solvari.token': 'abc' }],
    ['unrelated keys untouched', { 'parlino.other': 'x', 'solvari.autoCopy': 'false' }, { 'parlino.other': 'x', 'solvari.autoCopy': 'false' }],
  ])('%s', async (_name, initial, expected) => {
    const { storage, values } = recordingStorage(initial);
    await migrateStorageKeys(storage, KEYS);
    expect(values).toEqual(expected);
  });

  it('walks the keys in order, one operation at a time, and leaves keys without a legacy value alone', async () => {
    const { storage, log } = recordingStorage({ 'parlino.shortcut': 'F8', 'parlino.token': 't' });
    await migrateStorageKeys(storage, [...KEYS, 'other.key']);
    expect(log).toEqual([
      'get parlino.token', 'get solvari.token', 'set solvari.token=t', 'remove parlino.token',
      'get parlino.tone', 'get parlino.autoCopy', 'get parlino.language', 'get parlino.translate',
      'get parlino.shortcut', 'get solvari.shortcut', 'set solvari.shortcut=F8', 'remove parlino.shortcut',
    ]);
  });

  it('after a failed removal the next start only retries the removal', async () => {
    const { storage, values, log } = recordingStorage({ 'parlino.tone': 'formal' }, true);
    await migrateStorageKeys(storage, KEYS);
    values['solvari.tone'] = 'casual'; // changed by the user meanwhile
    log.length = 0;
    await migrateStorageKeys(storage, ['solvari.tone']);
    expect(values['solvari.tone']).toBe('casual');
    expect(log).toEqual(['get parlino.tone', 'get solvari.tone', 'remove parlino.tone']);
  });

  it('takes other prefixes', async () => {
    const { storage, values } = recordingStorage({ 'old:tone': 'casual' });
    await migrateStorageKeys(storage, ['new:tone'], 'old:', 'new:');
    expect(values).toEqual({ 'new:tone': 'casual' });
  });
});
