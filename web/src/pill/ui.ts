// The PillUi of the real pill window: the shell's shortcut, window,
// clipboard and command bindings.
import { invoke } from '../bridge/core';
import { writeText } from '../bridge/clipboard';
import { register, unregister } from '../bridge/globalShortcut';
import { currentWindow } from '../bridge/window';
import type { PillUi } from './controller';
import { positionPill } from './position';

export function createPillUi(textElement: HTMLElement): PillUi {
  return {
    mac: navigator.userAgent.includes('Mac'),
    register: (accelerator, onState) => register(accelerator, (event) => onState(event.state)),
    unregister: (accelerator) => unregister(accelerator),
    async show() {
      try {
        await positionPill();
      } catch {
        // Shown where it was.
      }
      await currentWindow.show();
    },
    hide: async () => {
      await currentWindow.hide();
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
    },
  };
}
