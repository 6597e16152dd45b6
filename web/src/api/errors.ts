// The error the service client raises, the table of texts for the service's
// error codes, and the one rule that turns any failure into the sentence
// shown to the user, so every page words the same failure the same way.

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly resetsAt?: string;
  readonly requestId?: string;

  constructor(status: number, code: string, message: string, resetsAt?: string, requestId?: string) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.resetsAt = resetsAt;
    this.requestId = requestId;
  }
}

export const ERROR_TEXTS: Readonly<Record<string, string>> = {
  network_error: "Can't reach the Solvari server. Check the server URL and your connection.",
  unauthorized: 'Your session has expired. Please sign in again.',
  invalid_credentials: 'Wrong email or password.',
  email_taken: 'An account with this email already exists.',
  quota_exceeded: "You've used all your free words for this week.",
  audio_too_large: 'That recording is too large.',
  unsupported_media: "This recording format isn't supported.",
  invalid_audio: "The recording couldn't be read. Try again, or record for a little longer.",
  stt_failed: 'Speech recognition failed. Please try again.',
  internal_error: 'Something went wrong on the server.',
  unsupported_language: "This server doesn't support that language. Choose another one or Auto-detect.",
  translation_unavailable: "Translation to English isn't available on this server.",
  audio_expired: 'This recording is older than 30 days and can no longer be played.',
  storage_failed: "The recording couldn't be loaded. Please try again.",
  delete_failed: "Some items couldn't be deleted. Please try again; nothing already deleted is lost.",
  not_found: "That recording isn't available.",
};

const MIC_DENIED_TEXT = 'Microphone access was denied. Allow it in your browser or system settings.';
const FALLBACK_TEXT = 'Something went wrong.';

function textFor(code: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(ERROR_TEXTS, code) ? ERROR_TEXTS[code] : undefined;
}

// A message of blanks alone would show as an empty alert.
const hasText = (message: string) => message.trim() !== '';

// What to say for a failure whose message is empty: its code when the
// service sent one, since that is all there is to tell it by.
function codeText(code: string): string {
  return code.trim() !== '' && code !== 'unknown_error' ? `Request failed (${code}).` : 'Request failed.';
}

export function localDateTime(text: string): string {
  const when = new Date(text);
  // An unreadable time is shown as the service sent it rather than "Invalid Date".
  return Number.isNaN(when.getTime()) ? text : when.toLocaleString();
}

// The one rule that turns any failure into the sentence shown to the user.
export function errorMessage(error: unknown): string {
  try {
    if (error instanceof ApiError) {
      if (error.code === 'quota_exceeded' && error.resetsAt) {
        return `${ERROR_TEXTS.quota_exceeded} It resets ${localDateTime(error.resetsAt)}.`;
      }
      let text = textFor(error.code) ?? (hasText(error.message) ? error.message : codeText(error.code));
      if (error.status >= 500 && error.requestId) text += ` (Ref: ${error.requestId})`;
      return text;
    }
    if (typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'NotAllowedError') {
      return MIC_DENIED_TEXT;
    }
    if (error instanceof Error || (typeof DOMException !== 'undefined' && error instanceof DOMException)) {
      const message = String(error.message);
      if (hasText(message)) return message;
    }
  } catch {
    // fall through: this rule never fails
  }
  return FALLBACK_TEXT;
}

export function isUnauthorized(error: unknown): boolean {
  return error instanceof ApiError && error.code === 'unauthorized';
}

// A successful answer whose body is there but cannot be read (not JSON, or cut
// off on the way): the service got the request and may well have done the
// work, so this is no "can't reach the server". The code has no row of its
// own in ERROR_TEXTS: the message is the text shown.
export const UNREADABLE_ANSWER = 'unreadable_answer';
export const UNREADABLE_ANSWER_TEXT = 'The server answered, but its answer could not be read.';
export const UNREADABLE_TRANSCRIPT_TEXT = `${UNREADABLE_ANSWER_TEXT} Your words may be in History.`;

export function isUnreadableAnswer(error: unknown): boolean {
  return error instanceof ApiError && error.code === UNREADABLE_ANSWER;
}

// A request whose answer did not come in time: the request is given up on,
// and the screen that made it can be used again. Like the code above, this
// has no row in ERROR_TEXTS: the message is the text shown, which for an
// upload says the words may be in History (the service may well have done
// the work) and for any other request that it can be tried again.
export const ANSWER_LATE = 'answer_late';
export const ANSWER_LATE_TEXT = "The Solvari server didn't answer in time. Your words may be in History.";
export const NO_ANSWER_TEXT = "The Solvari server didn't answer in time. Please try again.";
