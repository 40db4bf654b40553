// How a usage reading reads: its summary split into sections, the colour of a percentage and the
// age of the reading.

export interface UsagePart {
  label: string;
  pct: number;
  left: string | null;
}

const PART = /^(\S+)\s+(\d+)%(?:\s+あと\s+(.+))?$/;

/// The sections of a summary, or null when any piece does not follow the pattern.
export function parseSummary(summary: string): UsagePart[] | null {
  const parts: UsagePart[] = [];
  for (const piece of summary.split(' · ')) {
    const m = PART.exec(piece);
    if (!m) return null;
    parts.push({ label: m[1]!, pct: Number(m[2]), left: m[3] ?? null });
  }
  return parts;
}

export function pctColor(p: number): string {
  if (p >= 85) return 'var(--c-pct-danger)';
  if (p > 60) return 'var(--c-pct-warn)';
  return 'var(--c-pct-safe)';
}

export function ageText(at: number, now: number): string {
  const n = Math.max(0, Math.floor((now - at) / 1000));
  return n < 60 ? `${n}秒前` : `${Math.floor(n / 60)}分前`;
}
