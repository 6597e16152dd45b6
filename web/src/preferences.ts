// The dictation preferences a dictation starts with: the stored tone,
// language and translation switch, checked against what the service offers.
import type { LanguagesInfo } from './api/client';
import { STORAGE_KEYS, type KeyValueStorage } from './storage';

export const TONES = ['casual', 'neutral', 'formal'] as const;
export type Tone = (typeof TONES)[number];

export interface DictationPreferences {
  tone: Tone;
  language: string;
  translate: boolean;
}

export function resolveLanguage(language: string, info?: LanguagesInfo | null): string {
  if (!info) return language;
  const fallback = info.auto_detect === true ? 'auto' : 'en';
  if (language === 'auto') return fallback;
  const listed = Array.isArray(info.languages) ? info.languages : [];
  return listed.some((entry) => entry?.code === language) ? language : fallback;
}

export async function loadPreferences(storage: KeyValueStorage, info?: LanguagesInfo | null): Promise<DictationPreferences> {
  const [tone, language, translate] = await Promise.all([
    storage.get(STORAGE_KEYS.tone),
    storage.get(STORAGE_KEYS.language),
    storage.get(STORAGE_KEYS.translate),
  ]);
  return {
    tone: (TONES as readonly string[]).includes(tone ?? '') ? (tone as Tone) : 'neutral',
    language: resolveLanguage(language ?? 'auto', info),
    translate: translate === 'true' && info?.translation === true,
  };
}
