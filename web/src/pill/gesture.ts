// One shortcut for both hold to talk (press, speak, release) and tap to
// toggle (press and let go, speak, press again).
import type { SessionPhase } from '../session';

export const HOLD_THRESHOLD_MS = 300;

export type GestureResult = 'start' | 'stop' | 'none';

export interface HotkeyGesture {
  pressed(phase: SessionPhase): GestureResult;
  released(phase: SessionPhase): GestureResult;
}

export function createHotkeyGesture(now: () => number = () => Date.now()): HotkeyGesture {
  let pressedAt: number | null = null;
  return {
    pressed(phase) {
      if (phase === 'idle') {
        pressedAt = now();
        return 'start';
      }
      pressedAt = null;
      return phase === 'recording' ? 'stop' : 'none';
    },
    released(phase) {
      const held = pressedAt !== null && now() - pressedAt >= HOLD_THRESHOLD_MS;
      pressedAt = null;
      return held && phase === 'recording' ? 'stop' : 'none';
    },
  };
}
