// The public site and legal pages. The desktop pages start without them, so
// they load on their own, only once one of them is opened.
import type { RouteKey } from './routes';
import { LEGAL_DOCS, type LegalRoute } from './legal/documents';
import { LegalPage } from './legal/LegalPage';

export { DownloadPage } from './site/DownloadPage';
export { LandingPage } from './site/LandingPage';

export function LegalRoutePage({ route, onBack, onOpen }: { route: LegalRoute; onBack: () => void; onOpen: (page: RouteKey) => void }) {
  return <LegalPage doc={LEGAL_DOCS[route]} onBack={onBack} onOpen={onOpen} />;
}
