// Screens shown by the application root whose own content is still to come.
// Each takes the inputs the root gives it and shows only its heading, so
// nothing here claims a behaviour that does not exist yet.
import { useEffect } from 'react';
import { isUnauthorized, type ApiClient, type Platform, type PlatformUpdates } from '../useRecorder';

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

export { HistoryScreen } from './history/HistoryScreen';
export { DictionaryScreen } from './dictionary/DictionaryScreen';

export { PrivacySettings, type PrivacySettingsProps } from './privacy/PrivacySettings';

// Shows nothing while no update is offered, which is all it knows for now.
export function UpdateBanner(_props: { updates?: PlatformUpdates }) {
  return null;
}

// The legal and public site pages live in their own folders.
export { LegalLink, LegalPage, SiteFooter } from './legal/LegalPage';
export { LEGAL_DOCS, type LegalRoute } from './legal/documents';
export { DownloadPage } from './site/DownloadPage';
export { LandingPage } from './site/LandingPage';
