// The weekly word quota above the talk button.
import type { UsageRecord } from '../../api/client';

export const QUOTA_WARNING_RATIO = 0.8;

// The quota reads the same for every viewer: grouped the en-US way.
const numbers = new Intl.NumberFormat('en-US');

export function quotaText(usage: UsageRecord): string {
  return `${numbers.format(usage.words_used)} / ${numbers.format(usage.word_limit)} words this week`;
}

export function QuotaMeter({ usage }: { usage: UsageRecord | null | undefined }) {
  if (!usage) return null;
  // A limit of 0 or less leaves nothing to use: it counts as full.
  const ratio = usage.word_limit > 0 ? usage.words_used / usage.word_limit : 1;
  const level = ratio >= 1 ? ' full' : ratio > QUOTA_WARNING_RATIO ? ' warning' : '';
  return (
    <div className={`quota${level}`} role="group" aria-label="Weekly word usage">
      <div className="quota-bar">
        {/* A negative width is refused by the engine, and the fill would then show whole. */}
        <div className="quota-fill" style={{ width: `${Math.max(0, Math.min(100, ratio * 100))}%` }} />
      </div>
      <span>{quotaText(usage)}</span>
    </div>
  );
}
