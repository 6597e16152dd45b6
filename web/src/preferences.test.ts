import { describe, expect, it, vi } from 'vitest';
import type { LanguagesInfo } from './api/client';
import type { KeyValueStorage } from './storage';
import { loadPreferences, resolveLanguage } from './preferences';

const info = (auto_detect: boolean, translation: boolean, codes = ['en', 'de']): LanguagesInfo => ({
  auto_detect,
  translation,
  languages: codes.map((code) => ({ code, name: code })),
});

describe('resolveLanguage', () => {
  it.each([
    ['auto', undefined, 'auto'],
    ['xx', undefined, 'xx'],
    ['auto', info(true, true), 'auto'],
    ['auto', info(false, true), 'en'],
    ['de', info(false, true), 'de'],
    ['fr', info(true, true), 'auto'],
    ['fr', info(false, true), 'en'],
    ['DE', info(true, true), 'auto'],
    ['de', { auto_detect: true, translation: true } as unknown as LanguagesInfo, 'auto'],
  ])('%s with %j gives %s', (language, i, expected) => {
    expect(resolveLanguage(language, i)).toBe(expected);
  });
});

function memoryStorage(values: Record<string, string> = {}): KeyValueStorage & { values: Record<string, string> } {
  return {
    values,
    get: vi.fn(async (k: string) => (k in values ? values[k] : null)),
    set: vi.fn(async (k: string, v: string) => void (values[k] = v)),
    remove: vi.fn(async (k: string) => void delete values[k]),
  };
}

describe('loadPreferences', () => {
  it.each([
    ['nothing stored, translates but no detection', {}, info(false, true), { tone: 'neutral', language: 'en', translate: false }],
    ['all stored and valid', { 'solvari.tone': 'formal', 'solvari.language': 'de', 'solvari.translate': 'true' }, info(true, true), { tone: 'formal', language: 'de', translate: true }],
    ['tone in other case', { 'solvari.tone': 'Formal' }, info(true, true), { tone: 'neutral', language: 'auto', translate: false }],
    ['translate but service cannot', { 'solvari.translate': 'true' }, info(true, false), { tone: 'neutral', language: 'auto', translate: false }],
    ['translate without language list', { 'solvari.translate': 'true', 'solvari.language': 'xx' }, undefined, { tone: 'neutral', language: 'xx', translate: false }],
    ['translate upper case', { 'solvari.translate': 'TRUE' }, info(true, true), { tone: 'neutral', language: 'auto', translate: false }],
    ['translate digit', { 'solvari.translate': '1' }, info(true, true), { tone: 'neutral', language: 'auto', translate: false }],
    ['stored empty language, no info', { 'solvari.language': '' }, undefined, { tone: 'neutral', language: '', translate: false }],
    ['stored empty language, with info', { 'solvari.language': '' }, info(true, true), { tone: 'neutral', language: 'auto', translate: false }],
  ])('%s', async (_name, stored, i, expected) => {
    const storage = memoryStorage({ ...stored, 'solvari.token': 't', 'solvari.autoCopy': 'false' });
    expect(await loadPreferences(storage, i)).toEqual(expected);
    expect((storage.get as ReturnType<typeof vi.fn>).mock.calls.map((c) => c[0])).toEqual(['solvari.tone', 'solvari.language', 'solvari.translate']);
  });
});
