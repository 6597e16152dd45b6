// Screens shown by the application root whose own content is still to come.
// Each takes the inputs the root gives it and shows only its heading, so
// nothing here claims a behaviour that does not exist yet.
import { lazy } from 'react';
import type { ApiClient } from '../api/client';
import type { Platform } from '../platform/platform';

export interface ScreenProps {
  api: ApiClient;
  platform?: Platform;
  onUnauthorized: () => void;
}

export { RecordScreen } from './record/RecordScreen';
export { HistoryScreen } from './history/HistoryScreen';
export { DictionaryScreen } from './dictionary/DictionaryScreen';

export { PrivacySettings, type PrivacySettingsProps } from './privacy/PrivacySettings';

export { UpdateBanner } from './record/UpdateBanner';

// Every page shows the footer; the legal and public site pages load only once opened.
export { SiteFooter } from './legal/SiteFooter';
export type { LegalRoute } from './legal/documents';

const sitePages = () => import('./sitePages');
export const LandingPage = lazy(() => sitePages().then((m) => ({ default: m.LandingPage })));
export const DownloadPage = lazy(() => sitePages().then((m) => ({ default: m.DownloadPage })));
export const LegalRoutePage = lazy(() => sitePages().then((m) => ({ default: m.LegalRoutePage })));
