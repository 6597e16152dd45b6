// Recording session without user interface, shared by the pill and recorder pages.
export type SessionPhase = 'idle' | 'recording' | 'transcribing';
