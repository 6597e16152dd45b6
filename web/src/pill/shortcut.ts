// The pill page's side of the shortcut handshake with the main window: hold
// the stored shortcut and say whether the system took it.
import { currentShortcut, SHORTCUT_RESULT_EVENT, type ShortcutResult } from '../status';
import type { KeyValueStorage } from '../storage';
import type { DictationController } from './controller';

export interface ApplyShortcutDeps {
  controller: Pick<DictationController, 'setShortcut'>;
  storage: Pick<KeyValueStorage, 'get'>;
  emit: (event: string, payload: ShortcutResult) => Promise<void>;
}

export async function applyShortcut({ controller, storage, emit }: ApplyShortcutDeps): Promise<void> {
  const accelerator = await currentShortcut(storage);
  const result = await controller.setShortcut(accelerator);
  const payload: ShortcutResult = result.ok ? { accelerator, ok: true } : { accelerator, ok: false, reason: 'taken' };
  await emit(SHORTCUT_RESULT_EVENT, payload);
}
