import { describe, expect, it } from 'vitest';
import { readUsage } from './answers';

describe('readUsage', () => {
  it.each([
    [{ words_used: 3, word_limit: 10 }, { words_used: 3, word_limit: 10 }],
    [{ words_used: 0, word_limit: 0, extra: true }, { words_used: 0, word_limit: 0 }],
    [{ words_used: 3 }, null],
    [{ words_used: '3', word_limit: 10 }, null],
    [{}, null],
    [null, null],
    [[3, 10], null],
  ])('reads %j as %j', (answer, expected) => {
    expect(readUsage(answer)).toEqual(expected);
  });
});
