// How a usage reading reads: its summary split into sections, the colour of a percentage and the
// age of the reading.
import { shownError } from '../ipc';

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
    // A share above 100 is no reading of a limit: the report is unreadable, not a figure.
    if (!m || Number(m[2]) > 100) return null;
    parts.push({ label: m[1]!, pct: Number(m[2]), left: m[3] ?? null });
  }
  return parts;
}

// Escape sequences whole, then any other control character; line breaks stay in the long text.
// eslint-disable-next-line no-control-regex
const ESCAPES = /\u001b(?:\[[0-9;?]*[ -/]*[@-~]|\][^\u0007\u001b]*(?:\u0007|\u001b\\)?|[@-_])?/gu;
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/gu;

/// Text as it may be shown: no escape sequences, no control characters.
export function printable(text: string, keepLines = false): string {
  const bare = text.replace(ESCAPES, '').replace(CONTROLS, keepLines ? '' : ' ');
  return keepLines ? bare : bare.replace(/\n/g, ' ').replace(/\s+/g, ' ').trim();
}

export const UNREADABLE_USAGE = '利用状況を読み取れませんでした';
export const USAGE_FAILED = '利用状況取得エラー';
/// The monitors' own word for a panel that held no figures.
export const NO_USAGE = '利用状況なし';

/// A failure's `raw` is the back end's own text, for the tooltip; empty when it said nothing more.
export type UsageView = { kind: 'figures'; parts: UsagePart[] } | { kind: 'failure'; message: string; raw?: string };

/// What the indicator draws of a reading: its figures when the summary parses, else the failure
/// state. A failed reading tells its own message, in the interface's words; a summary of any
/// other screen (a prompt, an echo of the command) is not a message to show.
export function usageView(reading: { summary: string; ok: boolean }): UsageView {
  const parts = reading.ok ? parseSummary(reading.summary) : null;
  if (parts) return { kind: 'figures', parts };
  if (!reading.ok) return failedReading(printable(reading.summary));
  if (reading.summary === NO_USAGE) return { kind: 'failure', message: NO_USAGE };
  return { kind: 'failure', message: UNREADABLE_USAGE };
}

// The monitor's failure report is "利用状況取得エラー: " and the error text of what failed.
function failedReading(summary: string): UsageView {
  if (summary === '') return { kind: 'failure', message: USAGE_FAILED };
  if (!summary.startsWith(`${USAGE_FAILED}:`)) {
    const { text } = shownError(summary);
    return text === summary ? { kind: 'failure', message: text } : { kind: 'failure', message: text, raw: summary };
  }
  const cause = summary.slice(USAGE_FAILED.length + 1).trim();
  if (cause === '') return { kind: 'failure', message: USAGE_FAILED };
  return { kind: 'failure', message: `${USAGE_FAILED}: ${shownError(cause).text}`, raw: summary };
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
