import { createRoot } from 'react-dom/client';
import './styles.css';
// The page's Platform is chosen when this import is evaluated, before anything renders.
import './main/platform';
import { detectPlatformKind } from './platform';
import { App } from './main/App';
import { ErrorBoundary } from './main/ErrorBoundary';
import { keepNoRequestTimings } from './requestTimings';

keepNoRequestTimings();
document.body.classList.add(`platform-${detectPlatformKind()}`);
createRoot(document.getElementById('root')!).render(
  <ErrorBoundary>
    <App />
  </ErrorBoundary>,
);
