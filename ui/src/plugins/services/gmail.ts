// The mail triage board's rules: sender texts, effective labels, chips, the range bar's rewrite
// of settings.json and the prompts typed to the agent.
type Json = Record<string, unknown>;

export type MailLabel = '対応必要' | '既読候補' | '削除候補' | '通常';
export const MAIL_LABELS: readonly MailLabel[] = ['対応必要', '既読候補', '削除候補', '通常'];

export interface Mail {
  id: string;
  from: string;
  subject: string;
  snippet: string;
  body: string;
  date: string;
  unread: boolean;
  url: string;
  label: string;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function mailsOf(state: { report?: unknown } | null): Mail[] {
  const r = state?.report as Json | undefined;
  const items = r && typeof r === 'object' && Array.isArray(r.items) ? r.items : [];
  return items
    .filter((x): x is Json => !!x && typeof x === 'object')
    .map((m) => ({
      id: str(m.id),
      from: str(m.from),
      subject: str(m.subject),
      snippet: str(m.snippet),
      body: str(m.body),
      date: str(m.date),
      unread: m.unread === true,
      url: str(m.url),
      label: str(m.label),
    }));
}

export function senderName(from: string): string {
  const lt = from.indexOf('<');
  const raw = lt >= 0 ? from.slice(0, lt) : from;
  const name = raw
    .trim()
    .replace(/^["']+|["']+$/g, '')
    .trim();
  return name || '(不明な送信者)';
}

export function senderAddress(from: string): string {
  const m = /<([^>]*)>/.exec(from);
  return (m ? m[1]! : from).trim().toLowerCase();
}

export function effectiveLabel(m: Mail, overrides: Record<string, string>): MailLabel {
  const l = overrides[m.id] ?? m.label;
  const label = (MAIL_LABELS as readonly string[]).includes(l) ? (l as MailLabel) : '通常';
  return label === '既読候補' && !m.unread ? '通常' : label;
}

export type MailFilter = '' | '__unread__' | '__read__' | MailLabel;

export function initialFilter(mails: Mail[]): MailFilter {
  return mails.some((m) => m.unread) ? '__unread__' : '';
}

export function matchesFilter(m: Mail, f: MailFilter, overrides: Record<string, string>): boolean {
  if (f === '') return true;
  if (f === '__unread__') return m.unread;
  if (f === '__read__') return !m.unread;
  return effectiveLabel(m, overrides) === f;
}

export const filterName = (f: MailFilter) => (f === '__unread__' ? '未読' : f === '__read__' ? '既読' : f === '通常' ? '未分類' : f);

export interface Chip {
  key: MailFilter;
  text: string;
  tone: string;
}

export function mailChips(mails: Mail[], overrides: Record<string, string>, total?: number): Chip[] {
  const count = (l: MailLabel) => mails.filter((m) => effectiveLabel(m, overrides) === l).length;
  const unread = mails.filter((m) => m.unread).length;
  const chips: Chip[] = [
    { key: '', text: `全 ${total ?? mails.length}`, tone: 'none' },
    { key: '__unread__', text: `未読 ${unread}`, tone: 'warn' },
    { key: '__read__', text: `既読 ${mails.length - unread}`, tone: 'read' },
  ];
  const labelled: Array<[MailLabel, string, string]> = [
    ['対応必要', '対応必要', 'action'],
    ['既読候補', '既読候補', 'read'],
    ['削除候補', '削除候補', 'danger'],
    ['通常', '未分類', 'none'],
  ];
  for (const [l, name, tone] of labelled) {
    const n = count(l);
    if (n > 0) chips.push({ key: l, text: `${name} ${n}`, tone });
  }
  return chips;
}

/// The label a toggle sets: back to "通常" when the mail already has it.
export const toggledLabel = (current: MailLabel, chosen: MailLabel): MailLabel => (current === chosen ? '通常' : chosen);

export function bulkIds(mails: Mail[], overrides: Record<string, string>): { read: string[]; trash: string[] } {
  return {
    read: mails.filter((m) => effectiveLabel(m, overrides) === '既読候補').map((m) => m.id),
    trash: mails.filter((m) => effectiveLabel(m, overrides) === '削除候補').map((m) => m.id),
  };
}

export const bulkConfirmText = (r: number, d: number) =>
  `既読 ${r} 件・削除 ${d} 件をまとめて対応しますか？\n（既読候補は既読化、削除候補はゴミ箱へ移動します）`;

export function bulkPrompt(read: string[], trash: string[]): string {
  const parts: string[] = [];
  if (read.length) parts.push(`次の id のメールを既読にする: ${read.join(', ')}`);
  if (trash.length) parts.push(`次の id のメールを Gmail のゴミ箱に移動 (trash) する: ${trash.join(', ')}`);
  return `${parts.join('。')}。完了後、一覧を取得し直して state.json を更新してください。`;
}

export const bodyFetchPrompt = (ids: string[]) =>
  `次の id のメールの本文を Gmail MCP で取得し、引用返信・署名・定型フッターを省いてプレーンテキスト~2000字に整形し、./bodies.json を読み (無ければ {}) その id キーにマージ保存してください（形式 {"<id>":"本文..."}、既存キーは保持、state.json は変更しない）。id: ${ids.join(', ')}`;

export const summaryPrompt = (m: Mail) =>
  `メール id ${m.id}（件名: ${m.subject}）の全文を Gmail から取得し、日本語で3〜5行に要約して、summaries.json に {"${m.id}": {"summary": "...", "subject": "${m.subject.replace(/"/g, '')}", "created_at": "<ISO8601>"}} の形でマージ保存してください（既存キーは保持、state.json は変更しない）。`;

export const chatPrompt = (m: Mail, question: string) =>
  `メール id ${m.id}（件名: ${m.subject} / 送信者: ${m.from}）についての質問です:\n「${question}」\n必要なら Gmail MCP で本文を取得し、日本語で簡潔に回答してください。**ユーザーに質問したり選択肢を提示したりしないこと**（曖昧でも決め打ちで答える）。今後に活かすべき好み・ルールが読み取れたら ./memory.md の末尾に1行追記してください。回答は ./chats.json を読み、その "${m.id}" 配列の末尾に {"role":"assistant","text":"..."} を追記してマージ保存してください（既存メッセージ・他キーは保持）。state.json は変更しないでください。`;

// ---- range bar ----

export const GMAIL_DAYS = [1, 2, 3, 7, 14, 30] as const;
export const GMAIL_MAX = [25, 50, 100, 200, 500] as const;

export function rangeOf(settings: Json | null): { days: number; max: number } {
  const m = /newer_than:(\d+)d/.exec(str(settings?.query));
  return { days: m ? Number(m[1]) : 2, max: typeof settings?.max === 'number' ? settings.max : 50 };
}

/// settings.json after a range change: every other key kept as it is (`connected` is the
/// agent's to set, so a missing one stays missing), the query replaced whole.
export function withRange(settings: Json, days: number, max: number): Json {
  return { ...settings, query: `newer_than:${days}d`, max };
}

/// Local numeric date and two-digit time of an ISO text; nothing for an unparsable one.
export function mailDate(iso: string): string {
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return '';
  const d = new Date(t);
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}/${d.getMonth() + 1}/${d.getDate()} ${p(d.getHours())}:${p(d.getMinutes())}`;
}
