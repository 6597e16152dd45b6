import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { CONTACT_EMAIL, EXTENSION_STORE_URL, OPERATOR_NAME } from '../../settings';
import { LogoMark } from '../icons';
import { FAQ_ITEMS, LANDING_FEATURES, LANDING_STEPS } from './content';
import { DownloadPage } from './DownloadPage';
import { LandingPage } from './LandingPage';

afterEach(cleanup);

const publicDir = resolve(import.meta.dirname, '../../../public');

describe('LandingPage', () => {
  it('header: a plain brand link home, five section jumps, sign-in and sign-up opened in place', () => {
    const onOpen = vi.fn();
    const { container } = render(<LandingPage onOpen={onOpen} />);
    const header = container.querySelector('.landing > header.landing-header')!;
    const brand = within(header as HTMLElement).getByRole('link', { name: 'Solvari home' });
    expect(brand.getAttribute('href')).toBe('/');
    // Not intercepted: the brand loads the home page anew.
    expect(fireEvent.click(brand)).toBe(true);

    const nav = screen.getByRole('navigation', { name: 'Sections' });
    const jumps = within(nav).getAllByRole('link').map((a) => [a.textContent, a.getAttribute('href')]);
    expect(jumps).toEqual([
      ['Features', '#features'],
      ['Apps', '#apps'],
      ['Privacy', '#privacy'],
      ['FAQ', '#faq'],
      ['Contact', '#contact'],
    ]);
    // Each jump lands on the section of that name; "How it works" has no jump.
    const targets = jumps.map(([, href]) => {
      const section = container.querySelector(href!)!;
      return [section.tagName, section.className, section.querySelector('h2')?.textContent];
    });
    expect(targets).toEqual([
      ['SECTION', 'landing-section', 'Features'],
      ['SECTION', 'landing-section', 'Use it everywhere'],
      ['SECTION', 'landing-section', 'Your privacy'],
      ['SECTION', 'landing-section', 'Frequently asked questions'],
      ['SECTION', 'landing-section contact', 'Contact'],
    ]);
    expect(screen.getByRole('region', { name: 'How it works' }).id).toBe('');

    const actions = header.querySelector('.landing-actions') as HTMLElement;
    const signIn = within(actions).getByRole('link', { name: 'Sign in' });
    const signUp = within(actions).getByRole('link', { name: 'Get started free' });
    expect([signIn.className, signIn.getAttribute('href'), signUp.className, signUp.getAttribute('href')]).toEqual([
      'link',
      '/signin',
      'primary small',
      '/signup',
    ]);
    expect(fireEvent.click(signIn)).toBe(false);
    expect(fireEvent.click(signUp)).toBe(false);
    expect(onOpen.mock.calls).toEqual([['sign-in'], ['create-account']]);
  });

  it('every "Get started free" opens the sign-up in place; the privacy link opens the policy', () => {
    const onOpen = vi.fn();
    render(<LandingPage onOpen={onOpen} />);
    const starts = screen.getAllByRole('link', { name: 'Get started free' });
    // Header, hero, the web card and the contact section.
    expect(starts).toHaveLength(4);
    for (const link of starts) expect(fireEvent.click(link)).toBe(false);
    fireEvent.click(screen.getByRole('link', { name: 'Read the Privacy Policy' }));
    expect(onOpen.mock.calls.map(([key]) => key)).toEqual([...Array(4).fill('create-account'), 'privacy']);
  });

  it('hero, steps, features, apps, plan and contact show their content', () => {
    const { container } = render(<LandingPage onOpen={() => undefined} />);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Speak naturally. Get polished text.');
    const example = screen.getByRole('group', { name: 'Example' });
    expect(example.querySelector('.example-said .label')?.textContent).toBe('You say');
    expect(example.querySelector('.example-written .label')?.textContent).toBe('Solvari writes');
    expect(example.querySelector('.example-written')?.textContent).toMatch(/^Solvari writes“.+\.”$/);

    const steps = [...container.querySelectorAll('ol.steps > li')].map((li) => [
      li.querySelector('.step-number')?.textContent,
      li.querySelector('h3')?.textContent,
    ]);
    expect(steps).toEqual(LANDING_STEPS.map((s, i) => [String(i + 1), s.title]));
    expect([...container.querySelectorAll('.feature-grid h3')].map((h) => h.textContent)).toEqual(
      LANDING_FEATURES.map((f) => f.title),
    );

    const apps = screen.getByRole('region', { name: 'Use it everywhere' });
    expect([...apps.querySelectorAll('.app-grid h3')].map((h) => h.textContent)).toEqual([
      'On the web',
      'Windows and macOS',
      'Chrome extension',
    ]);
    expect(apps.querySelector('.plan')?.textContent).toBe('Free plan: 2,500 words a week, free. No credit card needed.');
    const downloads = within(apps).getAllByRole('link').filter((a) => a.hasAttribute('download'));
    expect(downloads.map((a) => [a.textContent, a.getAttribute('href'), a.className])).toEqual([
      ['Download for Windows', '/downloads/Solvari-Setup.exe', 'primary small'],
      ['Download for macOS', '/downloads/Solvari.dmg', 'primary small'],
    ]);
    const chrome = within(apps).getByRole('link', { name: 'Add to Chrome' });
    expect([chrome.getAttribute('href'), chrome.getAttribute('target'), chrome.getAttribute('rel')]).toEqual([
      EXTENSION_STORE_URL,
      '_blank',
      'noopener noreferrer',
    ]);

    const contact = screen.getByRole('region', { name: 'Contact' });
    expect(contact.querySelector('p')?.textContent).toBe(`Questions, feedback or ideas? Email us at ${CONTACT_EMAIL}.`);
    expect(within(contact).getByRole('link', { name: CONTACT_EMAIL }).getAttribute('href')).toBe(`mailto:${CONTACT_EMAIL}`);
    expect(contact.querySelector('.meta')?.textContent).toBe(`Solvari is made by ${OPERATOR_NAME}.`);
  });

  it('the eleven questions start closed and open to their answers', () => {
    const { container } = render(<LandingPage onOpen={() => undefined} />);
    const items = [...container.querySelectorAll('.faq > details')] as HTMLDetailsElement[];
    expect(items.map((d) => d.querySelector('summary')?.textContent)).toEqual(FAQ_ITEMS.map((f) => f.question));
    expect(items).toHaveLength(11);
    expect(items.filter((d) => d.open)).toEqual([]);
    expect(items[10].querySelector('p')?.textContent).toContain(OPERATOR_NAME);
  });
});

describe('DownloadPage', () => {
  it('back, headings in order, installers as downloads, the store in a new tab', () => {
    const onBack = vi.fn();
    const { container } = render(<DownloadPage onBack={onBack} />);
    expect(container.firstElementChild?.className).toBe('legal card download');
    fireEvent.click(screen.getByRole('button', { name: '← Back' }));
    expect(onBack).toHaveBeenCalledTimes(1);
    expect(screen.getAllByRole('heading').map((h) => h.textContent)).toEqual([
      'Get Solvari',
      'Desktop app',
      'Chrome extension',
      'Installing on Windows',
      'Installing on macOS',
    ]);
    const downloads = screen.getAllByRole('link').filter((a) => a.hasAttribute('download'));
    expect(downloads.map((a) => [a.textContent, a.getAttribute('href'), a.className])).toEqual([
      ['Download for Windows', '/downloads/Solvari-Setup.exe', 'primary'],
      ['Download for macOS', '/downloads/Solvari.dmg', 'primary'],
    ]);
    expect(container.querySelector('.meta')?.textContent).toBe('Windows 10 or 11. macOS 11 or later, Apple silicon and Intel.');
    const chrome = screen.getByRole('link', { name: 'Add to Chrome' });
    expect([chrome.getAttribute('target'), chrome.getAttribute('rel')]).toEqual(['_blank', 'noopener noreferrer']);
  });
});

describe('site files', () => {
  it.each(['favicon.svg', 'robots.txt', 'sitemap.xml'])('%s ends every line with CR LF', (name) => {
    const text = readFileSync(resolve(publicDir, name), 'utf8');
    expect(text.endsWith('\r\n')).toBe(true);
    expect(text.replaceAll('\r\n', '')).not.toMatch(/[\r\n]/);
  });

  it('the site icon draws the figure of the logo', () => {
    const shapes = (root: Element) =>
      [...root.querySelectorAll('rect, path, stop')].map((el) =>
        el.tagName === 'stop'
          ? ['stop', el.getAttribute('offset'), el.getAttribute('stop-color')]
          : el.tagName === 'path'
            ? ['path', el.getAttribute('d'), Number(el.getAttribute('stroke-width'))]
            : ['rect', ...['x', 'y', 'width', 'height', 'rx'].map((a) => Number(el.getAttribute(a) ?? 0))],
      );
    const icon = new DOMParser().parseFromString(readFileSync(resolve(publicDir, 'favicon.svg'), 'utf8'), 'image/svg+xml');
    const svg = icon.documentElement;
    expect([svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox')]).toEqual(['32', '32', '0 0 32 32']);
    const { container } = render(<LogoMark />);
    const round = (list: ReturnType<typeof shapes>) =>
      list.map((s) => JSON.stringify(s.map((v) => (typeof v === 'number' ? Math.round(v * 10) / 10 : v)))).sort();
    expect(round(shapes(svg))).toEqual(round(shapes(container.querySelector('svg')!)));
  });
});
