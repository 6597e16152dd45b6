import { describe, expect, it } from 'vitest';
import { ApiError, ERROR_TEXTS, errorMessage, isUnauthorized } from './errors';

describe('errorMessage and isUnauthorized', () => {
  it.each([
    ['quota without reset', new ApiError(429, 'quota_exceeded', 'm'), "You've used all your free words for this week."],
    ['internal with ref', new ApiError(500, 'internal_error', 'm', undefined, 'abc'), 'Something went wrong on the server. (Ref: abc)'],
    ['internal at 499', new ApiError(499, 'internal_error', 'm', undefined, 'abc'), 'Something went wrong on the server.'],
    ['internal without id', new ApiError(500, 'internal_error', 'm'), 'Something went wrong on the server.'],
    ['unknown code shows message', new ApiError(400, 'unknown_error', 'Bad Gateway'), 'Bad Gateway'],
    ['unknown code, 503 with id', new ApiError(503, 'weird', 'down', undefined, 'q'), 'down (Ref: q)'],
    ['network error', new ApiError(0, 'network_error', 'Network request failed.', undefined, 'x'), ERROR_TEXTS.network_error],
    ['inherited property name', new ApiError(400, 'toString', 'own text'), 'own text'],
    ['mic refused', new DOMException('denied', 'NotAllowedError'), 'Microphone access was denied. Allow it in your browser or system settings.'],
    ['other DOMException', new DOMException('no device', 'NotFoundError'), 'no device'],
    ['empty message, own code', new ApiError(429, 'rate_limited', ''), 'Request failed (rate_limited).'],
    ['blank message, no code of its own', new ApiError(502, 'unknown_error', ' '), 'Request failed.'],
    ['empty message, empty code, with ref', new ApiError(500, '', '', undefined, 'r9'), 'Request failed. (Ref: r9)'],
    ['empty message, code with a row', new ApiError(401, 'invalid_credentials', ''), 'Wrong email or password.'],
    ['plain error', new Error('boom'), 'boom'],
    ['plain error without message', new Error(''), 'Something went wrong.'],
    ['DOMException without message', new DOMException('', 'AbortError'), 'Something went wrong.'],
    ['plain text', 'Command x not allowed by ACL', 'Something went wrong.'],
    ['number', 42, 'Something went wrong.'],
    ['nothing', undefined, 'Something went wrong.'],
    ['null', null, 'Something went wrong.'],
  ])('%s', (_name, error, text) => {
    expect(errorMessage(error)).toBe(text);
  });

  it('adds the local reset time to the quota text and no reference', () => {
    const at = '2030-01-06T09:30:00Z';
    const text = errorMessage(new ApiError(503, 'quota_exceeded', 'm', at, 'ref'));
    expect(text).toBe(`You've used all your free words for this week. It resets ${new Date(at).toLocaleString()}.`);
    expect(text).not.toContain('Ref');
  });

  it('has the sixteen rows in order', () => {
    expect(Object.keys(ERROR_TEXTS)).toEqual([
      'network_error', 'unauthorized', 'invalid_credentials', 'email_taken', 'quota_exceeded', 'audio_too_large',
      'unsupported_media', 'invalid_audio', 'stt_failed', 'internal_error', 'unsupported_language',
      'translation_unavailable', 'audio_expired', 'storage_failed', 'delete_failed', 'not_found',
    ]);
    expect(Object.values(ERROR_TEXTS).join('')).not.toMatch(/[\u2018\u2019]/);
  });

  it.each([
    [new ApiError(401, 'unauthorized', ''), true],
    [new ApiError(403, 'unauthorized', ''), true],
    [new ApiError(401, 'invalid_credentials', ''), false],
    [Object.assign(new Error('x'), { code: 'unauthorized' }), false],
    ['unauthorized', false],
  ])('isUnauthorized(%o) is %s', (error, expected) => {
    expect(isUnauthorized(error)).toBe(expected);
  });
});
