// Placing the pill at the bottom centre of the primary monitor.
import { currentWindow, primaryMonitor, type Monitor, type PhysicalPosition, type PhysicalSize } from '../bridge/window';

export const PILL_BOTTOM_MARGIN = 80;

export interface PillWindow {
  primaryMonitor(): Promise<Monitor | null>;
  outerSize(): Promise<PhysicalSize>;
  setPosition(position: PhysicalPosition): Promise<unknown>;
}

const shellWindow: PillWindow = {
  primaryMonitor,
  outerSize: () => currentWindow.outerSize(),
  setPosition: (p) => currentWindow.setPosition(p),
};

// Nearest whole number, halves upward (also for negative values).
const roundHalfUp = (value: number) => Math.floor(value + 0.5);

// The whole monitor, not its work area: the pill sits the same distance above
// the screen's bottom edge whether or not a taskbar is there. Physical pixels.
export async function positionPill(win: PillWindow = shellWindow): Promise<void> {
  const [monitor, size] = await Promise.all([win.primaryMonitor(), win.outerSize()]);
  if (!monitor) return;
  const margin = roundHalfUp(PILL_BOTTOM_MARGIN * monitor.scaleFactor);
  const x = monitor.position.x + roundHalfUp((monitor.size.width - size.width) / 2);
  const y = monitor.position.y + monitor.size.height - size.height - margin;
  await win.setPosition({ x, y });
}
