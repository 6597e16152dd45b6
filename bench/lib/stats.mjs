// The figures the benches print: min / median / max of a run's rounds, and
// the machine's load average, which tells how far the figures can be trusted
// on a shared machine.
import { loadavg } from 'node:os';

const sorted = (xs) => [...xs].sort((a, b) => a - b);

export function median(xs) {
  const s = sorted(xs);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

export function spread(xs, digits = 0) {
  const s = sorted(xs);
  const f = (x) => x.toFixed(digits);
  return `min ${f(s[0])} / median ${f(median(s))} / max ${f(s.at(-1))}`;
}

// The 1, 5 and 15 minute load averages, as printed beside the figures.
export const loadText = () => loadavg().map((x) => x.toFixed(2)).join(' ');

// The lowest and highest 1-minute load average seen at a figure's rounds.
export function loadRange(loads) {
  const s = sorted(loads);
  return `load ${s[0].toFixed(1)}-${s.at(-1).toFixed(1)}`;
}
