// Which host the page runs in, decided once at page start.
import { webPlatform, type Platform, type PlatformKind } from './platform';
import { desktopPlatform } from './desktop';
import { extensionPlatform } from './extension';
import { mobilePlatform } from './mobile';
import { hostGlobals, type HostGlobals } from './hosts';

export { chooseDesktopShortcut, desktopPlatform, SHORTCUT_RESULT_TIMEOUT_MS } from './desktop';
export { extensionPlatform } from './extension';
export { mobilePlatform } from './mobile';

export function detectPlatformKind(g: HostGlobals = hostGlobals()): PlatformKind {
  if (g.__SOLVARI_BRIDGE__ !== undefined) return 'desktop';
  const mobile = g.__SOLVARI_MOBILE__;
  if (mobile && typeof mobile.isNativePlatform === 'function') {
    try {
      if (mobile.isNativePlatform() === true) return 'mobile';
    } catch {
      // not native: go on with the other tests
    }
  }
  const id = g.chrome?.runtime?.id;
  if (typeof id === 'string' && id !== '') return 'extension';
  return 'web';
}

const PLATFORMS: Record<PlatformKind, Platform> = {
  web: webPlatform,
  extension: extensionPlatform,
  desktop: desktopPlatform,
  mobile: mobilePlatform,
};

export function getPlatform(kind: PlatformKind = detectPlatformKind()): Platform {
  return PLATFORMS[kind];
}
