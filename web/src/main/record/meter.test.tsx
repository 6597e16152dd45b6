import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { englishLanguageName, languageName, languageOptionLabel, resultLanguageNote } from './languages';
import { QuotaMeter, quotaText } from './QuotaMeter';

afterEach(cleanup);

describe('QuotaMeter', () => {
  it.each([
    [2000, 2500, 'quota', '80%'],
    [2001, 2500, 'quota warning', '80.04%'],
    [2500, 2500, 'quota full', '100%'],
    [2600, 2500, 'quota full', '100%'],
    [5, 0, 'quota full', '100%'],
    [0, 2000, 'quota', '0%'],
    [-50, 2000, 'quota', '0%'],
  ])('%d of %d: class %s, fill %s', (used, limit, className, width) => {
    render(<QuotaMeter usage={{ words_used: used, word_limit: limit }} />);
    // Announced by its name: the label sits on an element whose role carries one.
    const meter = screen.getByRole('group', { name: 'Weekly word usage' });
    expect(meter.className).toBe(className);
    expect((meter.querySelector('.quota-bar > .quota-fill') as HTMLElement).style.width).toBe(width);
  });

  it('renders nothing without usage, and groups numbers the en-US way', () => {
    const { container } = render(<QuotaMeter usage={null} />);
    expect(container.innerHTML).toBe('');
    expect(quotaText({ words_used: 12500, word_limit: 25000 })).toBe('12,500 / 25,000 words this week');
    expect(quotaText({ words_used: 1234, word_limit: 2500 })).toBe('1,234 / 2,500 words this week');
  });
});

describe('language names', () => {
  it.each([
    ['en', 'de', 'German'],
    ['de', 'de', 'Deutsch'],
    ['en', 'zz', null], // unknown to the locale data: echoed back
    ['not a locale!', 'de', null],
  ])('languageName(%s, %s) is %s', (locale, code, name) => {
    expect(languageName(locale, code)).toBe(name);
  });

  it('makes one lookup per display locale however often names are asked for', () => {
    const made = vi.spyOn(Intl, 'DisplayNames');
    try {
      for (let i = 0; i < 20; i++) {
        englishLanguageName('de');
        languageOptionLabel('fr', 'French');
        languageName('no locale!', 'de');
        languageName('en', 'not a code!');
      }
      const locales = made.mock.calls.map(([locales]) => String(locales));
      expect(locales.length).toBe(new Set(locales).size);
      expect(languageName('de', 'fr')).toBe('Französisch');
    } finally {
      made.mockRestore();
    }
  });

  it.each([
    ['de', 'German', 'German — Deutsch'],
    ['fr', 'FRANÇAIS', 'FRANÇAIS'],
    ['en', 'English', 'English'],
    ['zz', 'Zedish', 'Zedish'],
  ])('option for %s named %s reads %s', (code, name, label) => {
    expect(languageOptionLabel(code, name)).toBe(label);
  });

  it.each([
    [undefined, null],
    ['', null],
    ['fr', 'French'],
    ['zz', 'zz'],
  ])('englishLanguageName(%j) is %j', (code, name) => {
    expect(englishLanguageName(code)).toBe(name);
  });

  it.each([
    ['en', false, 'English'],
    ['de', true, 'translated from German'],
    ['', true, 'translated'],
    ['', false, 'language unknown'],
  ])('the note of a result in %j, translated %s, is %s', (language, translated, note) => {
    expect(resultLanguageNote({ language, translated })).toBe(note);
  });
});
