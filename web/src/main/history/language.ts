// English name of a service language code from the web view's locale data,
// or the code itself when the locale data knows no name for it.
export function englishLanguageName(code: string | null | undefined): string | undefined {
  if (!code) return undefined;
  let name: string | undefined;
  try {
    name = new Intl.DisplayNames('en', { type: 'language' }).of(code);
  } catch {
    name = undefined;
  }
  return name && name.toLowerCase() !== code.toLowerCase() ? name : code;
}
