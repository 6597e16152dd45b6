import { describe, expect, it } from 'vitest';
import { detectPlatformKind, getPlatform, desktopPlatform, extensionPlatform, mobilePlatform } from '.';
import { webPlatform } from './platform';

describe('detectPlatformKind', () => {
  const bridge = { invoke: async () => null, subscribe: () => undefined };
  const native = (answer: unknown) => ({ isNativePlatform: () => answer });
  it.each([
    ['shell bridge', { __SOLVARI_BRIDGE__: bridge }, 'desktop'],
    ['shell bridge and extension id', { __SOLVARI_BRIDGE__: bridge, chrome: { runtime: { id: 'abc' } } }, 'desktop'],
    ['native mobile shell', { __SOLVARI_MOBILE__: native(true), chrome: { runtime: { id: 'abc' } } }, 'mobile'],
    ['mobile shell, not native, extension id', { __SOLVARI_MOBILE__: native(false), chrome: { runtime: { id: 'abc' } } }, 'extension'],
    ['mobile shell without the query', { __SOLVARI_MOBILE__: {} }, 'web'],
    ['mobile shell answering a truthy non-boolean', { __SOLVARI_MOBILE__: native(1) }, 'web'],
    ['mobile query that throws', { __SOLVARI_MOBILE__: { isNativePlatform: () => { throw new Error('x'); } } }, 'web'],
    ['extension id', { chrome: { runtime: { id: 'abc' } } }, 'extension'],
    ['browser without an extension id', { chrome: { runtime: { id: '' } } }, 'web'],
    ['browser with chrome but no runtime', { chrome: {} }, 'web'],
    ['plain browser', {}, 'web'],
  ])('%s -> %s', (_name, g, kind) => {
    expect(detectPlatformKind(g as never)).toBe(kind);
  });

  it('reads the page itself by default', () => {
    expect(detectPlatformKind()).toBe('web');
  });
});

it('getPlatform picks the adapter of the kind, the detected one by default', () => {
  expect(getPlatform()).toBe(webPlatform);
  expect(getPlatform('desktop')).toBe(desktopPlatform);
  expect(getPlatform('extension')).toBe(extensionPlatform);
  expect(getPlatform('mobile')).toBe(mobilePlatform);
  expect([desktopPlatform.storage, extensionPlatform.storage]).toEqual([webPlatform.storage, webPlatform.storage]);
  expect(webPlatform.shortcuts).toBeUndefined();
  expect(desktopPlatform.updates).toBeDefined();
});
