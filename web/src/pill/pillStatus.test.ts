import { describe, expect, it } from 'vitest';
import type { SessionPhase } from '../session';
import { createHotkeyGesture } from './gesture';
import { pillText, statusDismissDelay, type PillStatus } from './pillStatus';

describe('gesture rule', () => {
  // Each step: [P]ress or [R]elease at a time, in a phase, with its answer.
  type Step = [kind: 'P' | 'R', at: number, phase: SessionPhase, answer: string];
  it.each<[string, Step[]]>([
    ['hold to talk', [['P', 0, 'idle', 'start'], ['R', 2000, 'recording', 'stop']]],
    ['exactly 300 ms counts as a hold', [['P', 0, 'idle', 'start'], ['R', 300, 'recording', 'stop']]],
    ['299 ms is a tap', [['P', 0, 'idle', 'start'], ['R', 299, 'recording', 'none']]],
    ['tap, then press again to finish; its release does nothing however long', [
      ['P', 0, 'idle', 'start'], ['R', 100, 'recording', 'none'],
      ['P', 5000, 'recording', 'stop'], ['R', 9000, 'recording', 'none'],
    ]],
    ['a held release after the start failed', [['P', 0, 'idle', 'start'], ['R', 500, 'idle', 'none']]],
    ['ignored while transcribing, and the press time is cleared', [
      ['P', 0, 'transcribing', 'none'], ['R', 1000, 'recording', 'none'],
    ]],
    ['two presses without a release', [['P', 0, 'idle', 'start'], ['P', 50, 'recording', 'stop']]],
    ['a release with no press before it', [['R', 1000, 'recording', 'none']]],
  ])('%s', (_name, steps) => {
    let clock = 0;
    const gesture = createHotkeyGesture(() => clock);
    for (const [kind, at, phase, answer] of steps) {
      clock = at;
      expect(kind === 'P' ? gesture.pressed(phase) : gesture.released(phase)).toBe(answer);
    }
  });
});

describe('pill texts and dismiss delays', () => {
  const hold = { mac: false, canHold: true };
  it.each<[PillStatus, { mac: boolean; canHold: boolean }, string, number | null]>([
    [{ kind: 'listening', seconds: 0 }, hold, 'Listening 0:00 \u00b7 release or tap to finish', null],
    [{ kind: 'listening', seconds: 65 }, hold, 'Listening 1:05 \u00b7 release or tap to finish', null],
    [{ kind: 'listening', seconds: 600 }, hold, 'Listening 10:00 \u00b7 release or tap to finish', null],
    [{ kind: 'listening', seconds: 7 }, { mac: false, canHold: false }, 'Listening 0:07 \u00b7 press again to finish', null],
    [{ kind: 'working' }, hold, 'Working\u2026', null],
    [{ kind: 'inserted' }, hold, 'Inserted \u2713', 1000],
    [{ kind: 'copied' }, hold, 'Copied \u2014 press Ctrl+V', 3000],
    [{ kind: 'copied' }, { mac: true, canHold: true }, 'Copied \u2014 press Cmd+V', 3000],
    [{ kind: 'no_speech' }, hold, 'No speech detected', 4000],
    [{ kind: 'signed_out' }, hold, 'Sign in to Solvari first', 4000],
    [{ kind: 'error', message: 'Server busy' }, hold, 'Server busy', 4000],
    [{ kind: 'error', message: '' }, hold, '', 4000],
  ])('%j reads %#', (status, options, text, delay) => {
    expect(pillText(status, options)).toBe(text);
    expect(statusDismissDelay(status)).toBe(delay);
  });
  it('hides any unknown kind after 4,000 ms', () => {
    expect(statusDismissDelay({ kind: 'other' } as unknown as PillStatus)).toBe(4000);
  });
});
