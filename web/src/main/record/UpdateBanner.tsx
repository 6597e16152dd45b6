// Tells the user that a newer version is ready and installs it on request.
// The native side finds, checks and installs the update; this only reads
// what it holds and listens for what it finds.
import { useEffect, useState } from 'react';
import type { PlatformUpdates } from '../../platform/platform';

const FAILED_TEXT = " Couldn't install the update. Check your connection and try again, or use the tray menu.";

export function UpdateBanner({ updates }: { updates?: PlatformUpdates }) {
  const [version, setVersion] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    if (!updates) return;
    let live = true;
    let unsubscribe: (() => void) | null = null;
    updates.pending().then(
      (found) => {
        if (live && typeof found === 'string' && found !== '') setVersion(found);
      },
      () => undefined,
    );
    updates
      .onAvailable((found) => {
        if (live) setVersion(found);
      })
      .then(
        (end) => {
          if (live) unsubscribe = end;
          else end();
        },
        () => undefined,
      );
    return () => {
      live = false;
      unsubscribe?.();
    };
  }, [updates]);

  if (!updates || version === null) return null;

  const install = async () => {
    setBusy(true);
    setFailed(false);
    try {
      await updates.install();
    } catch {
      setFailed(true);
      setBusy(false);
      return;
    }
    // Still running: the native side held no update to install (an earlier
    // attempt took it). Say so and offer the button again, with whatever a
    // later check has found meanwhile.
    setFailed(true);
    setBusy(false);
    updates.pending().then(
      (found) => {
        if (typeof found === 'string' && found !== '') setVersion(found);
      },
      () => undefined,
    );
  };

  return (
    // A failed install is an error and looks like one; the offer stands beside it.
    <div className="banner update-banner" role={failed ? 'alert' : 'status'}>
      <span>
        Solvari {version} is available.{failed ? FAILED_TEXT : ''}
      </span>
      <button type="button" className="primary small" disabled={busy} onClick={install}>
        {busy ? 'Updating…' : 'Restart to update'}
      </button>
    </div>
  );
}
