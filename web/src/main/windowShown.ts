// Screens stay mounted while the main window is hidden to the tray or sits
// behind another application, and dictations from the pill change what the
// service holds meanwhile: such a screen reads again when the window comes back.
import { useEffect } from 'react';

export function useWindowShown(onShown: () => void): void {
  useEffect(() => {
    const shown = () => {
      if (document.visibilityState !== 'hidden') onShown();
    };
    document.addEventListener('visibilitychange', shown);
    window.addEventListener('focus', shown);
    return () => {
      document.removeEventListener('visibilitychange', shown);
      window.removeEventListener('focus', shown);
    };
  }, [onShown]);
}
