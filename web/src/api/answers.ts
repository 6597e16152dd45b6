// The answer types of the service client are what the service promises.
// Screens read what actually came field by field: a field that is missing or
// of another type reads as absent, so a partial answer never breaks a screen.
import type { UsageRecord } from './client';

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
