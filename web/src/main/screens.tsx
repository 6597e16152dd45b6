// Screens shown by the application root whose own content is still to come.
// Each takes the inputs the root gives it and shows only its heading, so
// nothing here claims a behaviour that does not exist yet.
import type { ApiClient, Platform } from '../useRecorder';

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

// The legal and public site pages live in their own folders.
export { LegalLink, LegalPage, SiteFooter } from './legal/LegalPage';
export { LEGAL_DOCS, type LegalRoute } from './legal/documents';
export { DownloadPage } from './site/DownloadPage';
export { LandingPage } from './site/LandingPage';
