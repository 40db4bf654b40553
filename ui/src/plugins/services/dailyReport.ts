// The daily analytics report as the agent writes it into state.json, and the numbers and
// geometry its views show. Values come from an agent's file: anything of the wrong type is
// read as absent rather than trusted.

export interface ReportCard {
  product: string;
  today: number;
  yesterday: number;
  delta_pct: number;
}

export interface DailyReport {
  date: string | null;
  cards: ReportCard[];
  focus: { event_name: string; today: number; yesterday: number } | null;
  anomalies: string[];
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/// The report of a state, or null when the state is not an object or carries no report object.
export function reportOf(state: unknown): DailyReport | null {
  if (!isRecord(state) || !isRecord(state.report)) return null;
  const r = state.report;
  const cards = (Array.isArray(r.cards) ? r.cards : []).filter(isRecord).map((c) => ({
    product: text(c.product),
    today: num(c.today),
    yesterday: num(c.yesterday),
    delta_pct: Math.round(num(c.delta_pct)),
  }));
  const focus = isRecord(r.focus) ? { event_name: text(r.focus.event_name), today: num(r.focus.today), yesterday: num(r.focus.yesterday) } : null;
  const anomalies = Array.isArray(r.anomalies) ? r.anomalies.filter((a): a is string => typeof a === 'string') : [];
  return { date: typeof r.date === 'string' && r.date ? r.date : null, cards, focus, anomalies };
}

export const productName = (p: string) => p || '(no product)';

/// 1234 → "1.2k"; below 1000 as it is.
export function shortNumber(n: number): string {
  return n >= 1000 ? `${(n / 1000).toFixed(1)}k` : String(n);
}

/// "▲12%", "▼5%", "±0%".
export function changeText(p: number): string {
  if (p > 0) return `▲${p}%`;
  if (p < 0) return `▼${Math.abs(p)}%`;
  return '±0%';
}

export const fullNumber = (n: number) => n.toLocaleString();

/// The signed percentage of the cards and the table: "+0%" for no change, no sign for a fall.
export const signedPct = (p: number) => `${p >= 0 ? '+' : ''}${p}%`;

export interface SidebarFace {
  value: string | number;
  unit: string;
  lines: string[];
  footer: string | null;
}

export function sidebarFace(report: DailyReport | null): SidebarFace {
  const lines = (report?.cards ?? []).slice(0, 3).map((c) => `${productName(c.product)}  ${shortNumber(c.today)} (${changeText(c.delta_pct)})`);
  const footer = report?.date ? `${report.date} のレポート` : null;
  const f = report?.focus;
  if (f) {
    const pct = f.yesterday ? Math.round(((f.today - f.yesterday) / f.yesterday) * 100) : 0;
    return { value: shortNumber(f.today), unit: `${f.event_name} (${changeText(pct)})`, lines, footer };
  }
  return { value: report?.cards.length ?? 0, unit: '指標', lines, footer };
}

export const CHART_WIDTH = 600;
export const CHART_BAR_X = 120;
export const CHART_BAR_MAX = 460;
export const CHART_PITCH = 48;

export interface ChartRow {
  label: string;
  y: number;
  todayWidth: number;
  yesterdayWidth: number;
  today: number;
  yesterday: number;
}

/// One row per card; the longest bar (at least a value of 1) is 460 wide.
export function chartRows(cards: readonly ReportCard[]): { height: number; rows: ChartRow[] } {
  let scale = 1;
  for (const c of cards) scale = Math.max(scale, c.today, c.yesterday);
  return {
    height: cards.length * CHART_PITCH + 24,
    rows: cards.map((c, i) => ({
      label: productName(c.product),
      y: 12 + i * CHART_PITCH,
      todayWidth: (Math.max(0, c.today) / scale) * CHART_BAR_MAX,
      yesterdayWidth: (Math.max(0, c.yesterday) / scale) * CHART_BAR_MAX,
      today: c.today,
      yesterday: c.yesterday,
    })),
  };
}

export const POSTHOG_SETUP_LEAD = 'PostHog 接続情報を受け取りました。CLAUDE.md の手順に従い settings.json に保存してレポートを生成してください。';
