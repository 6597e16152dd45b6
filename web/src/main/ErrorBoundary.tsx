// Around the page's root: a fault while drawing a screen shows a short
// message with a way back instead of leaving the window blank until the
// program restarts. Reloading keeps the sign-in and the settings, which live
// in local storage.
import { Component, type ReactNode } from 'react';

export const PAGE_FAILED_TEXT = 'Something went wrong on this page.';

interface Props {
  children: ReactNode;
  reload?: () => void;
}

export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const reload = this.props.reload ?? (() => window.location.reload());
    return (
      <div className="app">
        <div className="card page-error">
          <p className="banner" role="alert">
            {PAGE_FAILED_TEXT}
          </p>
          <button type="button" className="primary" onClick={reload}>
            Reload
          </button>
        </div>
      </div>
    );
  }
}
