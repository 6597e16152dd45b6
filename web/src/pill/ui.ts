// The PillUi of the real pill window: the shell's shortcut, window,
// clipboard and command bindings.
import { invoke } from '../bridge/core';
import { writeText } from '../bridge/clipboard';
import { register, unregister } from '../bridge/globalShortcut';
import { currentWindow } from '../bridge/window';
import type { PillUi } from './controller';
import { collectGarbage } from '../gc';
import { createPillFitter } from './fit';
import { positionPill } from './position';

export function createPillUi(textElement: HTMLElement): PillUi {
  const fitter = createPillFitter(textElement, {
    setSize: (size) => currentWindow.setSize(size),
    place: () => positionPill().catch(() => undefined),
  });
  return {
    mac: navigator.userAgent.includes('Mac'),
    register: (accelerator, onState) => register(accelerator, (event) => onState(event.state)),
    unregister: (accelerator) => unregister(accelerator),
    async show() {
      // From here on a new size places the pill again, also one that comes
      // while it is being placed now.
      fitter.setShown(true);
      // Placed with the size of the text it shows.
      await fitter.settled();
      try {
        await positionPill();
      } catch {
        // Shown where it was.
      }
      await currentWindow.show();
    },
    hide: async () => {
      fitter.setShown(false);
      try {
        await currentWindow.hide();
      } finally {
        // The dictation's stream, recorder, pieces and upload are unreachable
        // once the pill goes away.
        collectGarbage();
      }
    },
    paste: async (text) => {
      await invoke('paste_text', { text });
    },
    copy: (text) => writeText(text),
    openMain: async () => {
      await invoke('show_main_window');
    },
    rememberFocus: async () => {
      await invoke('remember_focus');
    },
    render(text) {
      textElement.textContent = text;
      fitter.fit();
    },
  };
}
