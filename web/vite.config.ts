/// <reference types="vitest/config" />
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The deployment settings live in one file that the native build reads too.
// A build tree configured with another settings file (SOLVARI_CONFIG) passes it on here.
const settingsFile = process.env.SOLVARI_CONFIG ?? resolve(import.meta.dirname, '../config/solvari.json');
const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
// Test builds point the pages at a stand-in service on a port of their own.
if (process.env.SOLVARI_SERVER_URL) settings.SERVER_URL = process.env.SOLVARI_SERVER_URL;
const url = new URL(settings.devServerAddress);

// Shared modules keep their own names in dist/ so every page loads the same
// file. The service client, the error texts, the stored settings, the host
// adapter's interface and the microphone helpers are one chunk: every page
// needs nearly all of them at its start.
const NAMED_CHUNKS: Record<string, string[]> = {
  useRecorder: [
    'src/api/errors.ts',
    'src/api/answers.ts',
    'src/api/client.ts',
    'src/api/keptOnSuccess.ts',
    'src/storage.ts',
    'src/preferences.ts',
    'src/platform/platform.ts',
    'src/recording.ts',
  ],
  status: ['src/status.ts'],
  session: ['src/session.ts'],
};

// The crawler rules and the site map name the site's address too; they are
// copied from public/ as they are, so the address goes in once they are written.
function siteFiles(): Plugin {
  let outDir = '';
  return {
    name: 'solvari-site-files',
    apply: 'build',
    configResolved: (config) => void (outDir = config.build.outDir),
    closeBundle() {
      for (const name of ['robots.txt', 'sitemap.xml']) {
        const file = resolve(outDir, name);
        if (existsSync(file)) writeFileSync(file, readFileSync(file, 'utf8').replaceAll('%SITE_URL%', settings.SITE_URL));
      }
    },
  };
}

export default defineConfig({
  // The desktop pages load their files page-relatively from the shell's own
  // origin; the public site is built with absolute addresses instead
  // (`npm run build:site`), so nested addresses such as /terms/ load them too.
  base: './',
  plugins: [
    react(),
    // The site's own address is a setting; the page's metadata names it. The
    // hand-written pages keep CR LF line ends, also on the lines the bundler adds.
    {
      name: 'solvari-site-url',
      transformIndexHtml: {
        order: 'post',
        handler: (html: string) => html.replaceAll('%SITE_URL%', settings.SITE_URL).replace(/\r*\n/g, '\r\n'),
      },
    },
    siteFiles(),
  ],
  define: {
    __SOLVARI_SETTINGS__: JSON.stringify(settings),
  },
  server: { host: url.hostname, port: Number(url.port), strictPort: true },
  build: {
    outDir: resolve(import.meta.dirname, '../dist'),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // The desktop program shows these pages in Qt 6.4's web engine, which is
    // Chromium 102: the stylesheets are written out for it, so what it lacks
    // and can be written another way (nesting, newer colour functions) is.
    cssTarget: 'chrome102',
    rolldownOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        pill: resolve(import.meta.dirname, 'pill.html'),
        offscreen: resolve(import.meta.dirname, 'offscreen.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        // One group per shared module. A group also takes in its module's
        // imports, so the modules others depend on (listed first) are grouped
        // first and are never swallowed by a later group's chunk.
        codeSplitting: {
          groups: Object.entries(NAMED_CHUNKS).map(([name, paths], i, all) => ({
            name,
            test: (id: string) => paths.includes(id.replace(/\\/g, '/').split('/web/').pop() ?? id),
            priority: all.length - i,
          })),
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    // The tests wait for events and fake timers, never for the clock; these
    // limits only end one that hangs, on a machine many times slower than usual.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
