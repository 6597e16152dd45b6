import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The deployment settings live in one file that the native build reads too.
const settings = JSON.parse(readFileSync(resolve(import.meta.dirname, '../config/solvari.json'), 'utf8'));
const url = new URL(settings.devServerAddress);

// Shared modules keep their own names in dist/ so every page loads the same file.
const NAMED_CHUNKS: Record<string, string> = {
  'src/useRecorder.ts': 'useRecorder',
  'src/status.ts': 'status',
  'src/session.ts': 'session',
};

export default defineConfig({
  base: './',
  plugins: [react()],
  define: {
    __SOLVARI_SETTINGS__: JSON.stringify(settings),
  },
  server: { host: url.hostname, port: Number(url.port), strictPort: true },
  build: {
    outDir: resolve(import.meta.dirname, '../dist'),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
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
        manualChunks(id: string) {
          const rel = id.replace(/\\/g, '/').split('/web/').pop() ?? id;
          return NAMED_CHUNKS[rel];
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
  },
});
