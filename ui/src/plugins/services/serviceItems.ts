// What the service plugins make of the items their agents write: list rows, sidebar cards and
// the texts typed back to the agents. Everything here is pure; the views draw it.
import type { SidebarStat } from '../PluginView';
import type { ReviewItem } from './reviewList';

type Json = Record<string, unknown>;

const text = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);
const list = (v: unknown): Json[] => (Array.isArray(v) ? v.filter((x): x is Json => !!x && typeof x === 'object' && !Array.isArray(x)) : []);

/// An address from an outside service becomes a link only when it is http or https.
export function httpUrl(v: unknown): string | undefined {
  if (typeof v !== 'string') return undefined;
  const s = v.trim();
  return /^https?:\/\//i.test(s) ? s : undefined;
}

/// The item list of a report, by the key the plugin writes it under.
export function reportItems(state: { report?: unknown } | null, key = 'items'): Json[] {
  const r = state?.report;
  return r && typeof r === 'object' ? list((r as Json)[key]) : [];
}

const mapped = new WeakMap<Json[], Map<(j: Json) => unknown, unknown[]>>();

/// The rows of one report list, made once per list read from the state file: a plugin view
/// drawn again for another reason hands the review list the same rows, so it has nothing to do.
export function rowsOnce<T>(items: Json[], row: (j: Json) => T): T[] {
  let byRow = mapped.get(items);
  if (!byRow) mapped.set(items, (byRow = new Map()));
  let rows = byRow.get(row) as T[] | undefined;
  if (!rows) byRow.set(row, (rows = items.map(row)));
  return rows;
}

/// A row of the shared review list.
export type ServiceItem = ReviewItem;

function compact(o: ServiceItem): ServiceItem {
  return Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined)) as unknown as ServiceItem;
}

const PRIORITY: Record<string, string> = { urgent: '緊急', high: '高', normal: '中', low: '低' };

export function clickupItem(t: Json): ServiceItem {
  const assignees = Array.isArray(t.assignees) ? t.assignees.filter((a): a is string => typeof a === 'string' && a !== '') : [];
  const fields = list(t.fields).map((f) => ({ name: String(f.name ?? ''), value: String(f.value ?? '') }));
  const priority = text(t.priority);
  return compact({
    id: String(t.id ?? ''),
    primary: text(t.name) ?? '',
    primaryUrl: httpUrl(t.url),
    parentName: text(t.parent),
    listName: text(t.list),
    snippet: text(t.last_comment),
    description: text(t.description),
    fields: fields.length ? fields : undefined,
    meta: priority ? [`優先度: ${PRIORITY[priority] ?? priority}`] : undefined,
    date: text(t.updated) ?? text(t.due),
    avatar: httpUrl(t.avatar),
    assignee: assignees.length ? assignees.join(', ') : undefined,
    statusLabel: text(t.status),
    statusColor: text(t.status_color),
    source: text(t.source),
    reason: text(t.reason),
    label: text(t.label),
    ruleKey: text(t.list),
  });
}

export function slackItem(m: Json): ServiceItem {
  return compact({
    id: String(m.id ?? ''),
    primary: text(m.sender) ?? '(送信者不明)',
    primaryUrl: httpUrl(m.url),
    listName: text(m.channel),
    title: text(m.text) ?? '(本文なし)',
    snippet: text(m.gist),
    date: text(m.ts),
    unread: typeof m.unread === 'boolean' ? m.unread : undefined,
    avatar: httpUrl(m.avatar),
    source: text(m.source),
    reason: text(m.reason),
    label: text(m.label),
    ruleKey: text(m.channel) ?? text(m.sender),
  });
}

export function notionItem(p: Json): ServiceItem {
  return compact({
    id: String(p.id ?? ''),
    primary: text(p.title) ?? '(無題)',
    primaryUrl: httpUrl(p.url),
    parentName: text(p.parent),
    snippet: text(p.snippet),
    description: text(p.description),
    meta: [p.kind === 'database' ? 'データベース' : 'ページ'],
    date: text(p.last_edited),
    source: text(p.source),
    reason: text(p.reason),
    label: text(p.label),
    ruleKey: text(p.parent) ?? text(p.kind),
  });
}

// ---- sidebar cards ----

export interface SidebarCardData {
  stat: SidebarStat;
  notice?: { label: string; text: string; tone?: string };
}

const labelRank = (l: unknown) => (({ 対応必要: 0, 対応候補: 1, 掘り起こし: 2 }) as Record<string, number>)[String(l)] ?? 3;
const mentioned = (s: unknown) => typeof s === 'string' && s.includes('メンション');
const priorityRank = (p: unknown) => (({ urgent: 0, high: 1 }) as Record<string, number>)[String(p)] ?? 2;

function topOf(items: Json[], withPriority: boolean): Json | undefined {
  return [...items].sort(
    (a, b) =>
      labelRank(a.label) - labelRank(b.label) ||
      Number(mentioned(b.source)) - Number(mentioned(a.source)) ||
      (withPriority ? priorityRank(a.priority) - priorityRank(b.priority) : 0),
  )[0];
}

function rankedStat(items: Json[], plainUnit: string): SidebarStat {
  const a = items.filter((i) => i.label === '対応必要').length;
  const c = items.filter((i) => i.label === '対応候補').length;
  const unit = a > 0 ? `件 (要対応${a})` : c > 0 ? `件 (対応候補${c})` : plainUnit;
  return { value: items.length, unit, tone: a > 0 ? 'alert' : 'dim' };
}

function rankedLabel(top: Json): { label: string; tone?: string } {
  if (top.label === '対応必要') return { label: '要対応', tone: 'alert' };
  if (top.label === '対応候補') return { label: '対応候補' };
  if (top.label === '掘り起こし') return { label: '掘り起こし' };
  return { label: mentioned(top.source) ? 'メンション' : '最新' };
}

export function clickupCard(tasks: Json[]): SidebarCardData {
  const top = topOf(tasks, true);
  if (!top) return { stat: rankedStat(tasks, '件') };
  const status = text(top.status);
  const fallback = `${text(top.name) ?? ''}${status ? `（${status}）` : ''}`;
  return { stat: rankedStat(tasks, '件'), notice: { ...rankedLabel(top), text: text(top.reason) ?? text(top.last_comment) ?? fallback } };
}

export function notionCard(pages: Json[]): SidebarCardData {
  const top = topOf(pages, false);
  if (!top) return { stat: rankedStat(pages, '件の更新') };
  return { stat: rankedStat(pages, '件の更新'), notice: { ...rankedLabel(top), text: text(top.reason) ?? text(top.title) ?? '(無題)' } };
}

function unreadCount(items: Json[], summary: unknown): number {
  const n = summary && typeof summary === 'object' ? (summary as Json).unread : undefined;
  return typeof n === 'number' ? n : items.filter((i) => i.unread === true).length;
}

function firstNotice(items: Json[]): Json | undefined {
  return items.find((i) => i.label === '対応必要') ?? items.find((i) => i.unread === true) ?? items[0];
}

export function slackCard(items: Json[], summary: unknown): SidebarCardData {
  const unread = unreadCount(items, summary);
  const stat: SidebarStat = { value: unread, unit: '未読', tone: unread > 0 ? 'alert' : 'ok' };
  const m = firstNotice(items);
  if (!m) return { stat };
  const channel = text(m.channel);
  const body = text(m.gist) ?? text(m.reason) ?? text(m.text) ?? text(m.sender) ?? '';
  const action = m.label === '対応必要';
  return { stat, notice: { label: action ? '要対応' : '新着', tone: action ? 'alert' : undefined, text: `${channel ? `#${channel} ` : ''}${body}` } };
}

export function gmailCard(items: Json[], summary: unknown): SidebarCardData {
  const unread = unreadCount(items, summary);
  const stat: SidebarStat = { value: unread, unit: '未読', tone: unread > 0 ? 'alert' : 'ok' };
  const m = firstNotice(items);
  if (!m) return { stat };
  const from = text(m.from);
  const action = m.label === '対応必要';
  return {
    stat,
    notice: { label: action ? '要対応' : '新着', tone: action ? 'alert' : undefined, text: `${from ? `${from}： ` : ''}${text(m.subject) ?? '(件名なし)'}` },
  };
}

// ---- refresh prompts ----

const COMMON_REFRESH =
  './settings.json・./label_rules.json・./summary_rules.json・./memory.md を読み直し（memory.md はユーザーの好みとしてラベルと判断に反映）、range_days と max に従って取得し直してください。ラベルは label_rules.json を優先し、summary_rules.json のグループの項目は summaries.json に要約を入れてください。各項目についてユーザーが聞きそうな質問を3つと短い回答（2〜3行）を ./suggest.json に {"<id>":[{"q":"質問","a":"回答"}]} の形で用意してください（新しい項目・変わった項目の分だけ作る）。';

export const CLICKUP_REFRESH_PROMPT =
  `CLAUDE.md の 3. タスク取得の手順を最初から最後まで実行し、一部だけの更新はしないでください。${COMMON_REFRESH}` +
  'メンションは自分をメンションしたコメントの日時 (mention_at) が range_days 以内かで判定し、そのコメントから最新まで最大10件を読むこと（担当タスクは updated で判定）。各タスクを get_task (detail_level=detailed) で補い、description（約500字）と fields（値のあるカスタムフィールド。ドロップダウン・ラベル・ユーザー・住所の値は表示名に直し、空は飛ばし、最大10件）を入れること。label と last_comment は get_task_comments から決め、コメントはアバター付きで最大10件（きっかけのメンションを含む）を ./comments.json に保存し、各タスクの avatar・reason・source・parent を書くこと。グループ宛のメンションだけで具体的な対応の無いタスクは "通常" にすること。最後に CLAUDE.md のスキーマで state.json を更新してください。';

export const SLACK_REFRESH_PROMPT =
  `メッセージを取得し直してください。${COMMON_REFRESH}` +
  '各メッセージに送信者の avatar（slack_search_users の結果の "Profile Pic" のアドレス。slack_read_user_profile は画像を返さない。送信者ごとに1回だけ調べる）、source、reason、label（"対応必要" か "通常"）を付けること。各メッセージの前後の流れ（ts の前後それぞれ約10件を conversations.history か replies で）を時刻順に取得し、./comments.json に {"<id>":[{author,text,at,me,avatar,target}]} の形でマージ保存すること（target はそのメッセージ自身だけ true、me は自分の発言だけ true）。最後に state.json を更新してください。';

export const NOTION_REFRESH_PROMPT =
  `CLAUDE.md の取得手順を me と me_user_id を使って最初から実行してください。${COMMON_REFRESH}` +
  'me_user_id が作成したページと、自分に言及しているページ（internal 検索）をまとめて重複を除き、last_edited の新しい順に並べ、range_days 以内の最大 max 件にすること。各ページを notion-fetch で補い（title, kind, parent, last_edited, url, 1行の snippet, 約300字の description）、label（"対応候補" か "通常"）と reason（作成した、またはいつ誰にメンションされたか）を付けること。最後に state.json を更新してください。';

export const GMAIL_REFRESH_PROMPT =
  './settings.json を読み直し、その "query" と "max" に厳密に従ってメールを取得し直してください（前回の条件を使い回さないこと）。' +
  '各メールのラベルを先に決め、本文は選んで取得すること: 既読候補と削除候補は取得しない（body は ""）、それ以外は引用・署名を除いたプレーンテキスト約2000字。' +
  './bodies.json の本文（ユーザーが取得したもの）は保持し、このファイルは削除しないこと。' +
  'ラベルは ./label_rules.json（送信者アドレス → ユーザーのラベル）と ./memory.md を優先し、それ以外は常識で "対応必要"・"既読候補"・"削除候補"・"通常" から選ぶこと（"既読候補" は未読メールだけ）。state.json を更新したあと、./summary_rules.json にある送信者の取得したメールで要約の無いものを日本語3〜5行で summaries.json に要約すること。' +
  '各メールについてユーザーが聞きそうな質問を3つと短い回答（2〜3行）を ./suggest.json に {"<id>":[{"q":"質問","a":"回答"}]} の形で用意してください（新しい項目・変わった項目の分だけ作る）。';
