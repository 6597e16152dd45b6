import { formatElapsed } from './status';
import { STORAGE_PREFIX } from './useRecorder';
import type { SessionPhase } from './session';

const phase: SessionPhase = 'idle';
document.getElementById('pill')!.dataset.phase = phase;
document.getElementById('pill')!.textContent = formatElapsed(0) + STORAGE_PREFIX;
