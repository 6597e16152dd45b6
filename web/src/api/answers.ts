// The answer types of the service client are what the service promises.
// Screens read what actually came field by field: a field that is missing or
// of another type reads as absent, so a partial answer never breaks a screen.
import type { UsageRecord } from './client';
import { ApiError } from './errors';

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function readObject(value: unknown): Record<string, unknown> {
  return isObject(value) ? value : {};
}

export function readText(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

export function readNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

export function readList(value: unknown): unknown[] | undefined {
  return Array.isArray(value) ? value : undefined;
}

// The weekly quota, or null unless both counts came.
export function readUsage(value: unknown): UsageRecord | null {
  const answer = readObject(value);
  const used = readNumber(answer.words_used);
  const limit = readNumber(answer.word_limit);
  return used === undefined || limit === undefined ? null : { words_used: used, word_limit: limit };
}

// Whether the week's words are used up: the service refuses any upload then.
export function usedUp(usage: UsageRecord): boolean {
  return usage.word_limit <= 0 || usage.words_used >= usage.word_limit;
}

// The quota refusal the service gives an upload while a usage answer says
// the week's words are used up, with its reset time; null otherwise, also
// when the answer has no counts.
export function quotaRefusal(answer: unknown): ApiError | null {
  const usage = readUsage(answer);
  if (usage === null || !usedUp(usage)) return null;
  return new ApiError(429, 'quota_exceeded', 'Weekly word quota exceeded.', readText(readObject(answer).resets_at));
}
