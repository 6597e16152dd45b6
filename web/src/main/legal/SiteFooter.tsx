import { CONTACT_EMAIL, EXTENSION_STORE_URL } from '../../settings';
import type { RouteKey } from '../routes';
import { PageLink } from '../site/PageLink';

// Every page shows the footer, so it stays apart from the legal texts.
export function SiteFooter({
  signedIn,
  showDownload = false,
  onOpen,
}: {
  signedIn: boolean;
  showDownload?: boolean;
  onOpen: (page: RouteKey) => void;
}) {
  return (
    <footer className="site-footer">
      <span>© Solvari</span>
      <PageLink page="terms" onOpen={onOpen}>
        Terms
      </PageLink>
      <PageLink page="privacy" onOpen={onOpen}>
        Privacy
      </PageLink>
      {signedIn && (
        <PageLink page="privacy-settings" onOpen={onOpen}>
          Privacy Settings
        </PageLink>
      )}
      {showDownload && (
        <>
          <PageLink page="download" onOpen={onOpen}>
            Desktop app
          </PageLink>
          <a href={EXTENSION_STORE_URL} target="_blank" rel="noopener noreferrer">
            Chrome extension
          </a>
          <a href={`mailto:${CONTACT_EMAIL}`}>Contact</a>
        </>
      )}
    </footer>
  );
}
