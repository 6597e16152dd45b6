// Tells the user that a newer version is ready and installs it on request.
// The native side finds, checks and installs the update; this only reads
// what it holds and listens for what it finds.
import { useEffect, useState } from 'react';
import type { PlatformUpdates } from '../../platform/platform';

const FAILED_TEXT = " Couldn't install the update. Check your connection and try again, or use the tray menu.";
// The native side refused the package and dropped it: there is nothing left
// to install until a later check finds the update again.
export const refusedText = (version: string) =>
  `Couldn't install the update to Solvari ${version}: the download failed its check, so nothing was installed. ` +
  'Use the tray menu to check for updates again.';
// The install ended without installing and nothing is held any more.
export const GONE_TEXT = "Couldn't install the update. Use the tray menu to check for updates.";

// What the last attempt left: the update still held (the press can be tried
// again), or nothing to install, either because its package was refused or
// because nothing was held by then.
type Failure = 'retry' | 'refused' | 'gone' | null;

export function UpdateBanner({ updates }: { updates?: PlatformUpdates }) {
  const [version, setVersion] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure>(null);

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
        if (!live) return;
        setVersion(found);
        // A new find is something to install again.
        setFailure((was) => (was === 'retry' ? was : null));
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
    setFailure(null);
    let refused = false;
    try {
      await updates.install();
    } catch {
      refused = true;
    }
    // Still running. What the native side holds now says whether the press
    // can do anything: a failed download keeps the update, a refused package
    // is dropped, and an install that found nothing held answers as well.
    let held: string | null = null;
    try {
      const found = await updates.pending();
      if (typeof found === 'string' && found !== '') held = found;
    } catch {
      // Unknown: nothing to offer.
    }
    if (held !== null) setVersion(held);
    setFailure(held !== null ? 'retry' : refused ? 'refused' : 'gone');
    setBusy(false);
  };

  const failed = failure !== null;
  const text =
    failure === 'refused'
      ? refusedText(version)
      : failure === 'gone'
        ? GONE_TEXT
        : `Solvari ${version} is available.${failure === 'retry' ? FAILED_TEXT : ''}`;
  return (
    // A failed install is an error and looks like one; the offer stands
    // beside it only while there is something to install.
    <div className="banner update-banner" role={failed ? 'alert' : 'status'}>
      <span>{text}</span>
      {failure === 'refused' || failure === 'gone' ? null : (
        <button type="button" className="primary small" disabled={busy} onClick={install}>
          {busy ? 'Updating…' : 'Restart to update'}
        </button>
      )}
    </div>
  );
}
