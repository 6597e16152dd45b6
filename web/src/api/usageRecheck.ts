// A press made while the week's words are used up asks the service first,
// so no speech is recorded only to be refused. The answer is worth waiting
// for only briefly: past this the press goes on and the upload finds out.
import { ApiError, isUnauthorized } from './errors';
import { quotaRefusal } from './answers';

export const USAGE_RECHECK_MS = 2500;

export type UsageRecheck =
  // The week still has no words left: the refusal an upload would get.
  | { kind: 'refused'; refusal: ApiError }
  | { kind: 'unauthorized'; error: ApiError }
  // An answer without the refusal: words are left (the limit raised, the
  // week turned), or its counts cannot be read.
  | { kind: 'allowed' }
  // No answer in time, or a failure other than an expired sign-in.
  | { kind: 'unknown' };

export function recheckUsage(request: Promise<unknown>, ms = USAGE_RECHECK_MS): Promise<UsageRecheck> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<UsageRecheck>((resolve) => {
    timer = setTimeout(() => resolve({ kind: 'unknown' }), ms);
  });
  const answered = request.then(
    (answer): UsageRecheck => {
      const refusal = quotaRefusal(answer);
      return refusal === null ? { kind: 'allowed' } : { kind: 'refused', refusal };
    },
    (error): UsageRecheck => (isUnauthorized(error) ? { kind: 'unauthorized', error: error as ApiError } : { kind: 'unknown' }),
  );
  return Promise.race([answered, late]).finally(() => clearTimeout(timer));
}
