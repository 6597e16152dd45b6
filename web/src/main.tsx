import { createRoot } from 'react-dom/client';
import './styles.css';
// The page's Platform is chosen when this import is evaluated, before anything renders.
import './main/platform';
import { detectPlatformKind } from './platform';
import { App } from './main/App';
import { ErrorBoundary } from './main/ErrorBoundary';

// Nothing here reads the engine's request timings, and it keeps the last 250
// of them, about 1.5 MiB once History and Record have been shown 60 times.
performance.setResourceTimingBufferSize?.(0);
document.body.classList.add(`platform-${detectPlatformKind()}`);
createRoot(document.getElementById('root')!).render(
  <ErrorBoundary>
    <App />
  </ErrorBoundary>,
);
