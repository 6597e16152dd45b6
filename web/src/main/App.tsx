import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { SERVER_URL } from '../settings';
import { collectGarbage } from '../gc';
import { createApi } from '../api/client';
import { STORAGE_KEYS } from '../storage';
import { LogoMark } from './icons';
import { LoginScreen } from './LoginScreen';
import { migrateStorageKeys } from './migrate';
import { platform } from './platform';
import { routeFromPath, routePath, TABS, type RouteKey, type TabId } from './routes';
import {
  DictionaryScreen,
  DownloadPage,
  HistoryScreen,
  LandingPage,
  LegalRoutePage,
  PrivacySettings,
  RecordScreen,
  SiteFooter,
  UpdateBanner,
  type LegalRoute,
} from './screens';

const LEGAL_ROUTES: readonly RouteKey[] = ['terms', 'privacy', 'delete-account'];
const ALL_KEYS = Object.values(STORAGE_KEYS);
const ignore = () => undefined;

export function App() {
  // Only the web kind ties routes to page addresses and the browser history.
  const web = platform.kind === 'web';
  const [ready, setReady] = useState(false);
  const [token, setToken] = useState<string | null>(null);
  const [tab, setTab] = useState<TabId>('record');
  const [route, setRoute] = useState<RouteKey | null>(() => (web ? routeFromPath(window.location.pathname) : null));
  const routeNow = useRef(route);
  routeNow.current = route;

  // The screen just left is unreachable once the next one has been drawn
  // (until then the engine's drawing of the page still refers to it).
  const firstScreen = useRef(true);
  useEffect(() => {
    if (firstScreen.current) {
      firstScreen.current = false;
      return;
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(collectGarbage)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [tab, route]);

  useEffect(() => {
    if (!web) return;
    const onPop = () => setRoute(routeFromPath(window.location.pathname));
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
  }, [web]);

  useEffect(() => {
    let stored: string | null = null;
    (async () => {
      try {
        await migrateStorageKeys(platform.storage, ALL_KEYS);
        stored = await platform.storage.get(STORAGE_KEYS.token);
      } catch {
        // Only the mobile store passes failures on; start signed out then.
      }
      setToken(stored);
      setReady(true);
    })();
  }, []);

  const api = useMemo(() => createApi({ baseUrl: SERVER_URL, getToken: () => token }), [token]);

  const navigate = useCallback(
    (next: RouteKey | null) => {
      if (web) window.history.pushState({}, '', next ? routePath(next) : '/');
      setRoute(next);
      if (typeof window.scrollTo === 'function') window.scrollTo(0, 0);
    },
    [web],
  );
  const goHome = useCallback(() => navigate(null), [navigate]);

  const signOut = useCallback(() => {
    platform.storage.remove(STORAGE_KEYS.token).catch(ignore);
    setToken(null);
  }, []);

  // Deletions under way, which go on with their requests when the page that
  // started them is left or the user signs out.
  const deletions = useRef(new Set<Promise<unknown>>());
  const onDeletionStarted = useCallback((run: Promise<unknown>) => {
    deletions.current.add(run);
    const forget = () => deletions.current.delete(run);
    run.then(forget, forget);
  }, []);

  // The button also ends the session at the service, as far as it can: the
  // sign-out never waits for that call nor fails with it. A deletion still
  // running needs the session for its next batch, so the session ends once
  // the last such run has ended.
  const endSession = useCallback(() => {
    const running = [...deletions.current];
    signOut();
    Promise.allSettled(running).then(() => api.logout().catch(ignore));
  }, [api, signOut]);

  const onAuthenticated = useCallback(
    async (newToken: string) => {
      await platform.storage.set(STORAGE_KEYS.token, newToken);
      setToken(newToken);
      setTab('record');
      const current = routeNow.current;
      if (current === 'sign-in' || current === 'create-account') {
        if (web) window.history.replaceState({}, '', '/');
        setRoute(null);
      }
    },
    [web],
  );

  const onAccountDeleted = useCallback(() => {
    for (const key of ALL_KEYS) platform.storage.remove(key).catch(ignore);
    setToken(null);
    navigate(null);
  }, [navigate]);

  if (!ready) return null;

  const footer = <SiteFooter signedIn={token !== null} showDownload={web} onOpen={navigate} />;

  if (route === 'download') {
    return (
      <div className="app wide">
        <Suspense>
          <DownloadPage onBack={goHome} />
        </Suspense>
        {footer}
      </div>
    );
  }
  if (route !== null && LEGAL_ROUTES.includes(route)) {
    return (
      <div className="app wide">
        <Suspense>
          <LegalRoutePage route={route as LegalRoute} onBack={goHome} onOpen={navigate} />
        </Suspense>
        {footer}
      </div>
    );
  }
  if (token !== null) {
    const screenProps = { api, platform, onUnauthorized: signOut };
    return (
      <div className="app">
        <header className="app-header">
          <div className="brand">
            <LogoMark size={32} />
            <h1>Solvari</h1>
          </div>
          <button type="button" className="link" onClick={endSession}>
            Sign out
          </button>
        </header>
        <UpdateBanner updates={platform.updates} />
        <nav className="tabs">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              // Privacy Settings is no tab: none is marked while it is open.
              className={t.id === tab && route !== 'privacy-settings' ? 'tab active' : 'tab'}
              onClick={() => {
                setTab(t.id);
                navigate(null);
              }}
            >
              {t.label}
            </button>
          ))}
        </nav>
        <main>
          {route === 'privacy-settings' ? (
            <>
              <button type="button" className="link back" onClick={goHome}>
                ← Back
              </button>
              <PrivacySettings
                api={api}
                onUnauthorized={signOut}
                onOpenPrivacy={() => navigate('privacy')}
                onAccountDeleted={onAccountDeleted}
                onDeletionStarted={onDeletionStarted}
              />
            </>
          ) : tab === 'record' ? (
            <RecordScreen {...screenProps} />
          ) : tab === 'history' ? (
            <HistoryScreen {...screenProps} />
          ) : (
            <DictionaryScreen api={api} onUnauthorized={signOut} />
          )}
        </main>
        {footer}
      </div>
    );
  }
  if (web && route === null) {
    return (
      <>
        <Suspense>
          <LandingPage onOpen={navigate} />
        </Suspense>
        {footer}
      </>
    );
  }
  return (
    <>
      <UpdateBanner updates={platform.updates} />
      <LoginScreen
        key={route ?? ''}
        serverUrl={SERVER_URL}
        onAuthenticated={onAuthenticated}
        initialMode={route === 'create-account' ? 'register' : 'login'}
        onBack={web ? goHome : undefined}
      />
      {footer}
    </>
  );
}
