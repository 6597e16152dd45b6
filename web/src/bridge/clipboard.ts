import { invoke } from './core';

export async function writeText(text: string): Promise<void> {
  await invoke('plugin:clipboard-manager|write_text', { text });
}
