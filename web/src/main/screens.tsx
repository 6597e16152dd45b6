// Screens shown by the application root whose own content is still to come.
// Each takes the inputs the root gives it and shows only its heading, so
// nothing here claims a behaviour that does not exist yet.
import { useEffect, type MouseEvent } from 'react';
import { isUnauthorized, type ApiClient, type Platform, type PlatformUpdates } from '../useRecorder';
import { routePath, type RouteKey } from './routes';

export interface ScreenProps {
  api: ApiClient;
  platform?: Platform;
  onUnauthorized: () => void;
}

// The record screen loads the weekly usage each time it appears; a refused
// token is found out here and signs the user out.
export function RecordScreen({ api, onUnauthorized }: ScreenProps) {
  useEffect(() => {
    api.usage().catch((err) => {
      if (isUnauthorized(err)) onUnauthorized();
    });
  }, [api, onUnauthorized]);
  return <section className="record"><h2>Record</h2></section>;
}

export function HistoryScreen(_props: ScreenProps) {
  return <section className="history"><h2>History</h2></section>;
}

export function DictionaryScreen(_props: ScreenProps) {
  return <section className="dictionary"><h2>Dictionary</h2></section>;
}

export interface PrivacySettingsProps extends ScreenProps {
  onOpenPrivacy: () => void;
  onAccountDeleted: () => void;
}

export function PrivacySettings(_props: PrivacySettingsProps) {
  return <section className="privacy-settings"><h2>Privacy Settings</h2></section>;
}

// Shows nothing while no update is offered, which is all it knows for now.
export function UpdateBanner(_props: { updates?: PlatformUpdates }) {
  return null;
}

export type LegalDoc = 'terms' | 'privacy' | 'delete-account';
const LEGAL_TITLES: Record<LegalDoc, string> = {
  terms: 'Terms of Service',
  privacy: 'Privacy Policy',
  'delete-account': 'Delete your account',
};

export function LegalPage({ doc, onBack }: { doc: LegalDoc; onBack: () => void; onOpen: (route: RouteKey) => void }) {
  return (
    <article className="legal">
      <button type="button" className="link back" onClick={onBack}>
        ← Back
      </button>
      <h1>{LEGAL_TITLES[doc]}</h1>
    </article>
  );
}

function RouteLink({ route, label, onOpen }: { route: RouteKey; label: string; onOpen: (route: RouteKey) => void }) {
  const open = (e: MouseEvent) => {
    e.preventDefault();
    onOpen(route);
  };
  return (
    <a href={routePath(route)} onClick={open}>
      {label}
    </a>
  );
}

export function SiteFooter({ signedIn, onOpen }: { signedIn: boolean; showDownload?: boolean; onOpen: (route: RouteKey) => void }) {
  return (
    <footer className="site-footer">
      <nav>
        <RouteLink route="terms" label="Terms" onOpen={onOpen} />
        <RouteLink route="privacy" label="Privacy" onOpen={onOpen} />
        {signedIn && <RouteLink route="privacy-settings" label="Privacy Settings" onOpen={onOpen} />}
      </nav>
    </footer>
  );
}

export function LandingPage({ onOpen }: { onOpen: (route: RouteKey) => void }) {
  return (
    <div className="landing">
      <header className="landing-header">
        <div className="landing-actions">
          <RouteLink route="sign-in" label="Sign in" onOpen={onOpen} />
          <RouteLink route="create-account" label="Get started free" onOpen={onOpen} />
        </div>
      </header>
      <h1>Speak naturally. Get polished text.</h1>
    </div>
  );
}

export function DownloadPage({ onBack }: { onBack: () => void }) {
  return (
    <section className="download">
      <button type="button" className="link back" onClick={onBack}>
        ← Back
      </button>
      <h1>Download Solvari</h1>
    </section>
  );
}
