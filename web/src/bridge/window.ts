import { invoke } from './core';

export interface PhysicalPosition {
  x: number;
  y: number;
}
export interface PhysicalSize {
  width: number;
  height: number;
}
export interface Monitor {
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

// Operations on the calling page's own window. Positions and sizes are
// physical pixels.
export const currentWindow = {
  show: () => invoke<null>('plugin:window|show'),
  hide: () => invoke<null>('plugin:window|hide'),
  setPosition: (position: PhysicalPosition) =>
    invoke<null>('plugin:window|set_position', { x: position.x, y: position.y }),
  outerSize: () => invoke<PhysicalSize>('plugin:window|outer_size'),
  setSize: (size: PhysicalSize) => invoke<null>('plugin:window|set_size', { width: size.width, height: size.height }),
};

export function primaryMonitor(): Promise<Monitor | null> {
  return invoke<Monitor | null>('plugin:window|primary_monitor');
}
