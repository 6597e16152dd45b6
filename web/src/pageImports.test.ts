// The pill and the extension recorder pages run no React: nothing they import,
// directly or through the shared modules, may pull it in (each page would
// download it with its shared chunks). The main page starts without the public
// site and legal pages, which it loads only once one is opened.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const SOURCE_EXTENSIONS = ['.ts', '.tsx', '/index.ts'];

// Every package a module needs at run time, following its relative imports
// (type-only imports vanish from the build and are skipped).
function reachedFrom(entry: string): { packages: Set<string>; files: Set<string> } {
  const packages = new Set<string>();
  const seen = new Set<string>();
  const visit = (file: string) => {
    if (seen.has(file)) return;
    seen.add(file);
    const text = readFileSync(file, 'utf8');
    const imports = text.matchAll(/^\s*(?:import|export)\s+(?!type\s)(?:[^'"]*?\sfrom\s+)?['"]([^'"]+)['"]/gm);
    for (const [, spec] of imports) {
      if (!spec.startsWith('.')) {
        packages.add(spec);
        continue;
      }
      const base = resolve(dirname(file), spec);
      const found = [base, ...SOURCE_EXTENSIONS.map((ext) => base + ext)].find(
        (candidate) => existsSync(candidate) && /\.tsx?$/.test(candidate),
      );
      if (found) visit(found);
    }
  };
  visit(resolve(import.meta.dirname, entry));
  return { packages, files: seen };
}
const packagesReachedFrom = (entry: string) => reachedFrom(entry).packages;

// The site's own pages and texts, relative to src/.
const sitePageFiles = (entry: string) =>
  [...reachedFrom(entry).files]
    .map((file) => relative(import.meta.dirname, file).replace(/\\/g, '/'))
    .filter((file) => /^main\/(site\/(?!PageLink)|legal\/(?!SiteFooter)|sitePages)/.test(file));

describe('page imports', () => {
  it.each(['pill.ts', 'offscreen.ts'])('%s reaches no React', (entry) => {
    const packages = [...packagesReachedFrom(entry)];
    expect(packages.filter((name) => name === 'react' || name.startsWith('react-dom'))).toEqual([]);
  });

  it('the main page does reach React (the check sees bare imports)', () => {
    expect(packagesReachedFrom('main.tsx').has('react-dom/client')).toBe(true);
  });

  it('the main page starts without the site pages, which the lazy module does hold', () => {
    expect(sitePageFiles('main.tsx')).toEqual([]);
    expect(sitePageFiles('main/sitePages.tsx')).toEqual(
      expect.arrayContaining(['main/sitePages.tsx', 'main/site/LandingPage.tsx', 'main/site/DownloadPage.tsx', 'main/legal/LegalPage.tsx', 'main/legal/documents.ts']),
    );
  });
});
