import { STORAGE_PREFIX } from './useRecorder';
import type { SessionPhase } from './session';

const phase: SessionPhase = 'idle';
document.title = document.title + STORAGE_PREFIX + phase;
