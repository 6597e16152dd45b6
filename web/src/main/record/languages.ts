// Language codes of the service turned into names with the web view's own
// locale data, so no list of names has to ship with the pages.
import type { LanguageEntry, LanguagesInfo } from '../../api/client';
import { readList, readObject, readText } from '../../api/answers';

// One name lookup per display locale for the page's lifetime: the engine
// keeps native memory for every lookup object ever made (about 400 bytes
// each, garbage collection or not), and each History or Record showing names
// dozens of languages. A locale the engine refuses is remembered as null.
const namers = new Map<string, Intl.DisplayNames | null>();

function namer(locale: string): Intl.DisplayNames | null {
  let found = namers.get(locale);
  if (found === undefined) {
    try {
      found = new Intl.DisplayNames([locale], { type: 'language' });
    } catch {
      found = null;
    }
    namers.set(locale, found);
  }
  return found;
}

// The name of language `code` written in `locale`, or null when the locale
// data has none (it then echoes the code back) or the lookup throws.
export function languageName(locale: string, code: string): string | null {
  try {
    const name = namer(locale)?.of(code);
    if (!name || name.toLowerCase() === code.toLowerCase()) return null;
    return name;
  } catch {
    return null;
  }
}

// "German — Deutsch": the service's name, then the language's own name when
// that adds something.
export function languageOptionLabel(code: string, name: string): string {
  const native = languageName(code, code);
  return native && native.toLowerCase() !== name.toLowerCase() ? `${name} — ${native}` : name;
}

export function englishLanguageName(code: string | null | undefined): string | null {
  if (!code) return null;
  return languageName('en', code) ?? code;
}

export function resultLanguageNote(result: { language?: string | null; translated?: boolean }): string {
  const english = englishLanguageName(result.language);
  if (result.translated) return english ? `translated from ${english}` : 'translated';
  return english ?? 'language unknown';
}

// The service's language list as the screen can use it, or null when the
// answer holds no list. An entry without a code cannot be chosen and is left
// out; one without a name is named from the locale data.
export function readLanguages(answer: unknown): LanguagesInfo | null {
  const info = readObject(answer);
  const list = readList(info.languages);
  if (!list) return null;
  const seen = new Set<string>();
  const languages: LanguageEntry[] = [];
  for (const value of list) {
    const entry = readObject(value);
    const code = readText(entry.code);
    if (!code || seen.has(code)) continue;
    seen.add(code);
    languages.push({ code, name: readText(entry.name) || (englishLanguageName(code) ?? code) });
  }
  return { auto_detect: info.auto_detect === true, translation: info.translation === true, languages };
}
