// The host interfaces the adapters talk to, typed as far as the adapters use
// them. Only the adapters read these globals.

// Injected by the mobile shell into its web view.
export interface MobileShell {
  isNativePlatform?: () => boolean;
  preferences: {
    get(options: { key: string }): Promise<{ value: string | null | undefined }>;
    set(options: { key: string; value: string }): Promise<void>;
    remove(options: { key: string }): Promise<void>;
  };
  clipboard: {
    write(options: { string: string }): Promise<void>;
  };
}

export interface RegisteredContentScript {
  id: string;
  js?: string[];
  matches?: string[];
  runAt?: 'document_start' | 'document_end' | 'document_idle';
}

// The part of the browser's extension interface the popup uses.
export interface ExtensionHost {
  runtime: { id?: string; getURL(path: string): string };
  tabs: { create(options: { url: string }): Promise<unknown> };
  commands: { getAll(): Promise<{ name?: string; shortcut?: string }[]> };
  permissions: {
    contains(p: { origins: string[] }): Promise<boolean>;
    request(p: { origins: string[] }): Promise<boolean>;
    remove(p: { origins: string[] }): Promise<boolean>;
  };
  scripting: {
    getRegisteredContentScripts(filter?: { ids?: string[] }): Promise<RegisteredContentScript[]>;
    registerContentScripts(scripts: RegisteredContentScript[]): Promise<void>;
    unregisterContentScripts(filter?: { ids?: string[] }): Promise<void>;
  };
}

export interface HostGlobals {
  __SOLVARI_BRIDGE__?: unknown;
  __SOLVARI_MOBILE__?: Partial<MobileShell>;
  chrome?: Partial<ExtensionHost> & { runtime?: Partial<ExtensionHost['runtime']> };
  navigator?: { userAgent?: string; permissions?: { query(d: { name: string }): Promise<{ state: string }> } };
}

export const hostGlobals = (): HostGlobals => globalThis as unknown as HostGlobals;

// Labels say Cmd and Option when the page runs on a Mac.
export function isMac(g: HostGlobals = hostGlobals()): boolean {
  return typeof g.navigator?.userAgent === 'string' && g.navigator.userAgent.includes('Mac');
}
