import { render } from '@testing-library/react';
import { expect, it } from 'vitest';
import { CopyIcon, LogoMark, MicIcon } from './icons';

it('LogoMark draws the gradient square, the line and three centred bars', () => {
  const { container } = render(<LogoMark />);
  const svg = container.querySelector('svg.logo-mark')!;
  expect([svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox'), svg.getAttribute('aria-hidden')]).toEqual(['32', '32', '0 0 32 32', 'true']);
  const stops = [...svg.querySelectorAll('#logo-gradient stop')].map((s) => [s.getAttribute('offset'), s.getAttribute('stop-color')]);
  expect(stops).toEqual([['0', '#6366f1'], ['1', '#a855f7']]);
  const rects = [...svg.querySelectorAll('rect')].map((r) => ['x', 'y', 'width', 'height', 'rx'].map((a) => r.getAttribute(a)));
  expect(rects).toEqual([
    [null, null, '32', '32', '9'],
    ['12.7', '9.5', '3', '13', '1.5'],
    ['17.1', '11', '3', '10', '1.5'],
    ['21.5', '13', '3', '6', '1.5'],
  ]);
  expect(svg.querySelector('path')!.getAttribute('d')).toBe('M9 8.5 L9 23.5');
  expect(render(<LogoMark size={48} />).container.querySelector('svg')!.getAttribute('width')).toBe('48');
});

it('MicIcon and CopyIcon are stroke drawings hidden from assistive technology', () => {
  const mic = render(<MicIcon />).container.querySelector('svg')!;
  expect(mic.getAttribute('width')).toBeNull();
  expect([...mic.querySelectorAll('path')].map((p) => p.getAttribute('d'))).toEqual(['M19 11a7 7 0 0 1-14 0', 'M12 18v3']);
  const copy = render(<CopyIcon />).container.querySelector('svg')!;
  expect([copy.getAttribute('width'), copy.getAttribute('viewBox')]).toEqual(['16', '0 0 24 24']);
  for (const svg of [mic, copy]) {
    expect([svg.getAttribute('fill'), svg.getAttribute('stroke'), svg.getAttribute('stroke-width'), svg.getAttribute('stroke-linecap'), svg.getAttribute('aria-hidden')]).toEqual(['none', 'currentColor', '2', 'round', 'true']);
  }
});
