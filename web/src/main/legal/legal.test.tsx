import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  CLEANUP_PROVIDER,
  CONTACT_EMAIL,
  DELETE_ACCOUNT_URL,
  EXTENSION_STORE_URL,
  HOSTING_PROVIDER,
  OPERATOR_NAME,
  OPTIONAL_CLEANUP_PROVIDER,
  TRANSCRIPTION_PROVIDER,
} from '../../settings';
import { PRIVACY_SUMMARY } from '../privacy/PrivacySettings';
import { DELETE_ACCOUNT_DOC, LEGAL_DOCS, PRIVACY_DOC, TERMS_DOC, type LegalDocument } from './documents';
import { LegalPage } from './LegalPage';
import { SiteFooter } from './SiteFooter';

afterEach(cleanup);

const sectionText = (doc: LegalDocument, heading: string) => {
  const s = doc.sections.find((x) => x.heading === heading);
  if (!s) throw new Error(`no section ${heading}`);
  return [...(s.paragraphs ?? []), ...(s.bullets ?? [])].join(' ');
};

describe('the documents', () => {
  it.each([
    [TERMS_DOC, 'Terms of Service', 14],
    [PRIVACY_DOC, 'Privacy Policy', 10],
    [DELETE_ACCOUNT_DOC, 'Delete your Solvari account', 4],
  ])('%#: title, section count, date and unique headings', (doc, title, count) => {
    expect(doc.title).toBe(title);
    expect(doc.sections).toHaveLength(count);
    expect(doc.updated).toBe('October 26, 2026');
    expect(new Set(doc.sections.map((s) => s.heading)).size).toBe(count);
  });

  it('each route shows its own document', () => {
    expect(LEGAL_DOCS).toEqual({ terms: TERMS_DOC, privacy: PRIVACY_DOC, 'delete-account': DELETE_ACCOUNT_DOC });
  });

  // The facts and numbers the prose must state, where a slip would mislead.
  it.each([
    [TERMS_DOC, '1. Who we are', [OPERATOR_NAME, CONTACT_EMAIL]],
    [TERMS_DOC, '4. Free plan and limits', ['2,500 words per week', 'Monday at 00:00 UTC', '5 minutes']],
    [TERMS_DOC, '10. Limitation of liability', ['12 months', '50 US dollars']],
    [TERMS_DOC, '11. Ending your use', [CONTACT_EMAIL, DELETE_ACCOUNT_URL]],
    [TERMS_DOC, '7. Third-party services', [TRANSCRIPTION_PROVIDER, CLEANUP_PROVIDER, OPTIONAL_CLEANUP_PROVIDER, HOSTING_PROVIDER]],
    [TERMS_DOC, '14. Contact', [CONTACT_EMAIL]],
    [PRIVACY_DOC, '3. How we use it', ['puts back what the clipboard held before', 'when no application takes the words', 'stay on the clipboard']],
    [PRIVACY_DOC, '4. Who processes your data', [TRANSCRIPTION_PROVIDER, CLEANUP_PROVIDER, OPTIONAL_CLEANUP_PROVIDER, HOSTING_PROVIDER, 'one region of the United States']],
    [PRIVACY_DOC, '5. How long we keep it', ['30 days', '365 days', 'about 30 days', 'up to 7 days']],
    [PRIVACY_DOC, '9. Children', ['under 13']],
    [DELETE_ACCOUNT_DOC, "Can't sign in?", [CONTACT_EMAIL, '"Delete my account"', 'within 30 days']],
    [DELETE_ACCOUNT_DOC, 'What is kept, and for how long', ['within 7 days', 'about 30 days']],
  ] as const)('%#: %s states its facts', (doc, heading, facts) => {
    const text = sectionText(doc, heading);
    for (const fact of facts) expect(text).toContain(fact);
  });

  it('the privacy summary names the providers and the hosting as the policy does', () => {
    expect(PRIVACY_SUMMARY[0]).toContain(TRANSCRIPTION_PROVIDER);
    expect(PRIVACY_SUMMARY[0]).toContain(CLEANUP_PROVIDER);
    expect(PRIVACY_SUMMARY[3]).toContain(`${HOSTING_PROVIDER} in one region of the United States`);
  });

  it('the section counts of content match what each section holds', () => {
    const shape = (doc: LegalDocument) =>
      doc.sections.map((s) => [s.paragraphs?.length ?? 0, s.bullets?.length ?? 0, s.link?.page ?? null]);
    expect(shape(TERMS_DOC)).toEqual([
      [1, 0, null], [3, 0, null], [0, 3, null], [1, 0, null], [1, 4, null], [2, 0, null], [1, 0, null],
      [2, 0, null], [1, 0, null], [1, 0, null], [1, 0, null], [1, 0, null], [1, 0, null], [1, 0, null],
    ]);
    expect(shape(PRIVACY_DOC)).toEqual([
      [1, 0, null], [0, 7, null], [3, 0, null], [1, 5, null], [0, 6, null], [0, 4, 'delete-account'],
      [1, 0, null], [1, 0, null], [1, 0, null], [1, 0, null],
    ]);
    expect(shape(DELETE_ACCOUNT_DOC)).toEqual([[0, 4, null], [1, 0, null], [1, 4, null], [0, 2, null]]);
  });
});

describe('LegalPage', () => {
  // Listed bullets first on purpose: the page still shows paragraphs first.
  const doc: LegalDocument = {
    title: 'Test document',
    updated: 'today',
    intro: 'Intro text.',
    sections: [
      { heading: 'Mixed', bullets: ['b1', 'b2'], paragraphs: ['p1', 'p2'], link: { page: 'delete-account', label: 'Go delete' } },
      { heading: 'Plain', paragraphs: ['only'] },
    ],
  };

  it('renders back, title, date, intro, then each section as paragraphs, list and link in that order', () => {
    const onBack = vi.fn();
    const onOpen = vi.fn();
    const { container } = render(<LegalPage doc={doc} onBack={onBack} onOpen={onOpen} />);
    const article = container.querySelector('article.legal.card')!;
    expect([...article.children].map((el) => el.tagName + ':' + (el.textContent ?? ''))).toEqual([
      'BUTTON:← Back',
      'H1:Test document',
      'P:Last updated: today',
      'P:Intro text.',
      'SECTION:Mixedp1p2b1b2Go delete',
      'SECTION:Plainonly',
    ]);
    const mixed = article.querySelectorAll('section')[0];
    expect([...mixed.children].map((el) => el.tagName)).toEqual(['H2', 'P', 'P', 'UL', 'P']);
    expect(article.querySelector('.meta')?.textContent).toBe('Last updated: today');

    const link = within(mixed).getByRole('link', { name: 'Go delete' });
    expect(link.getAttribute('href')).toBe('/delete-account');
    // fireEvent answers false when the default action (following the link) was prevented.
    expect(fireEvent.click(link)).toBe(false);
    expect(onOpen).toHaveBeenCalledWith('delete-account');

    fireEvent.click(screen.getByRole('button', { name: '← Back' }));
    expect(onBack).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: '← Back' }).className).toBe('link back');
  });

  it('the privacy policy links to the delete-account page', () => {
    const onOpen = vi.fn();
    render(<LegalPage doc={PRIVACY_DOC} onBack={() => undefined} onOpen={onOpen} />);
    fireEvent.click(screen.getByRole('link', { name: 'How to delete your Solvari account' }));
    expect(onOpen).toHaveBeenCalledWith('delete-account');
    expect(screen.getAllByRole('heading', { level: 2 })).toHaveLength(10);
  });
});

describe('SiteFooter', () => {
  it.each([
    [false, false, ['Terms', 'Privacy']],
    [true, false, ['Terms', 'Privacy', 'Privacy Settings']],
    [false, true, ['Terms', 'Privacy', 'Desktop app', 'Chrome extension', 'Contact']],
    [true, true, ['Terms', 'Privacy', 'Privacy Settings', 'Desktop app', 'Chrome extension', 'Contact']],
  ])('signed in %s, download %s: %j', (signedIn, showDownload, labels) => {
    render(<SiteFooter signedIn={signedIn} showDownload={showDownload} onOpen={() => undefined} />);
    expect(screen.getAllByRole('link').map((a) => a.textContent)).toEqual(labels);
  });

  it('route links open in place; the two outside links leave the application', () => {
    const onOpen = vi.fn();
    const { container } = render(<SiteFooter signedIn showDownload onOpen={onOpen} />);
    expect(container.querySelector('footer')?.className).toBe('site-footer');
    const routes = [
      ['Terms', '/terms', 'terms'],
      ['Privacy', '/privacy', 'privacy'],
      ['Privacy Settings', '/privacy-settings', 'privacy-settings'],
      ['Desktop app', '/download', 'download'],
    ];
    for (const [label, href, key] of routes) {
      const link = screen.getByRole('link', { name: label });
      expect(link.getAttribute('href')).toBe(href);
      expect(fireEvent.click(link)).toBe(false);
      expect(onOpen).toHaveBeenLastCalledWith(key);
    }
    const store = screen.getByRole('link', { name: 'Chrome extension' });
    expect([store.getAttribute('href'), store.getAttribute('target'), store.getAttribute('rel')]).toEqual([
      EXTENSION_STORE_URL,
      '_blank',
      'noopener noreferrer',
    ]);
    const contact = screen.getByRole('link', { name: 'Contact' });
    expect(contact.getAttribute('href')).toBe(`mailto:${CONTACT_EMAIL}`);
    expect(fireEvent.click(store)).toBe(true);
    expect(onOpen).toHaveBeenCalledTimes(4);
  });

  it('without showDownload given, the footer has no download or outside links', () => {
    render(<SiteFooter signedIn onOpen={() => undefined} />);
    expect(screen.queryByRole('link', { name: 'Desktop app' })).toBeNull();
    expect(screen.queryByRole('link', { name: 'Contact' })).toBeNull();
  });
});
