// The triage list that the service plugins share: ordering, labels, read marks, chips, the
// files beside state.json it reads and rewrites, and the text helpers of the service views.
// Everything here is plain data in, plain data out; ReviewList.tsx draws it.

export interface ReviewItem {
  id: string;
  primary: string;
  primaryUrl?: string;
  parentName?: string;
  listName?: string;
  title?: string;
  snippet?: string;
  description?: string;
  fields?: Array<{ name: string; value: string }>;
  meta?: string[];
  date?: string;
  unread?: boolean;
  dim?: boolean;
  avatar?: string;
  assignee?: string;
  statusLabel?: string;
  statusColor?: string;
  source?: string;
  reason?: string;
  label?: string;
  ruleKey?: string;
}

export interface ReviewListConfig {
  what: string;
  labels: string[];
  commentsFile?: string;
  showUnread?: boolean;
  layout?: 'chat' | 'task';
}

export const PLAIN_LABEL = '通常';
export const UNREAD = '__unread__';
export const READ = '__read__';
/// The list's filter: null shows every item.
export type ReviewFilter = string | null;

export type StringMap = Record<string, string>;

export const groupKey = (item: ReviewItem) => item.ruleKey ?? item.primary;

const time = (date: string | undefined): number => {
  if (!date) return NaN;
  return Date.parse(date);
};

/// Newest first; a missing or unparsable date sorts last; ties keep the given order.
export function sortItems(items: readonly ReviewItem[]): ReviewItem[] {
  const keyed = items.map((item, i) => ({ item, i, t: time(item.date) }));
  keyed.sort((a, b) => {
    const an = Number.isNaN(a.t);
    const bn = Number.isNaN(b.t);
    if (an || bn) return an === bn ? a.i - b.i : an ? 1 : -1;
    return b.t - a.t || a.i - b.i;
  });
  return keyed.map((k) => k.item);
}

export const effectiveLabel = (item: ReviewItem, overrides: StringMap) => overrides[item.id] ?? item.label ?? PLAIN_LABEL;

/// Read when the mark holds the item's current date: a new date from the service unreads it.
export const isRead = (item: ReviewItem, read: StringMap) => Object.hasOwn(read, item.id) && read[item.id] === (item.date ?? '');

export type Tone = 'action' | 'summary' | 'resurface' | 'trash' | 'read' | 'warn' | 'none';

export function labelTone(label: string): Tone {
  switch (label) {
    case '対応必要':
    case '対応候補':
      return 'action';
    case '要約候補':
      return 'summary';
    case '掘り起こし':
      return 'resurface';
    case '削除候補':
      return 'trash';
    case '既読候補':
      return 'read';
    default:
      return 'none';
  }
}

export interface Chip {
  filter: ReviewFilter;
  text: string;
  title: string;
  tone: Tone;
}

export function filterName(filter: string): string {
  if (filter === UNREAD) return '未読';
  if (filter === READ) return '既読';
  return filter;
}

/// The items of every filter the list offers, in the list's order. The label lists come from one
/// pass when the items or the labels change; read marks are counted from the marks (a mark costs
/// no pass over the list), and the read and unread lists are split off once per set of marks,
/// when a read filter first shows them. Pressing a chip picks its list.
export interface LabelLists {
  all: readonly ReviewItem[];
  byLabel: Map<string, ReviewItem[]>;
  byId: Map<string, ReviewItem>;
}

export interface FilterLists extends LabelLists {
  marks: StringMap;
  readCount: number;
  split: { unread: ReviewItem[]; read: ReviewItem[] } | null;
}

const NONE: readonly ReviewItem[] = [];

export function labelLists(items: readonly ReviewItem[], overrides: StringMap): LabelLists {
  const out: LabelLists = { all: items, byLabel: new Map(), byId: new Map() };
  for (const item of items) {
    out.byId.set(item.id, item);
    const l = effectiveLabel(item, overrides);
    const same = out.byLabel.get(l);
    if (same) same.push(item);
    else out.byLabel.set(l, [item]);
  }
  return out;
}

export function withReadMarks(lists: LabelLists, marks: StringMap): FilterLists {
  let readCount = 0;
  for (const id of Object.keys(marks)) {
    const item = lists.byId.get(id);
    if (item && isRead(item, marks)) readCount++;
  }
  return { ...lists, marks, readCount, split: null };
}

export const filterLists = (items: readonly ReviewItem[], overrides: StringMap, marks: StringMap) => withReadMarks(labelLists(items, overrides), marks);

export function filtered(lists: FilterLists, filter: ReviewFilter): readonly ReviewItem[] {
  if (filter === null) return lists.all;
  if (filter === UNREAD || filter === READ) {
    if (!lists.split) {
      const split: { unread: ReviewItem[]; read: ReviewItem[] } = { unread: [], read: [] };
      for (const item of lists.all) (isRead(item, lists.marks) ? split.read : split.unread).push(item);
      lists.split = split;
    }
    return filter === UNREAD ? lists.split.unread : lists.split.read;
  }
  return lists.byLabel.get(filter) ?? NONE;
}

/// The chips above the list.
export function chipsFor(lists: FilterLists, config: ReviewListConfig): Chip[] {
  const total = lists.all.length;
  const readCount = lists.readCount;
  const count = (l: string) => lists.byLabel.get(l)?.length ?? 0;
  const chip = (filter: ReviewFilter, text: string, tone: Tone): Chip => ({
    filter,
    text,
    tone,
    title: filter === null ? '全件表示' : `「${text}」で絞り込み`,
  });
  const out = [chip(null, `全 ${total}`, 'none')];
  if (config.showUnread) {
    out.push(chip(UNREAD, `未読 ${total - readCount}`, 'warn'));
    if (readCount > 0) out.push(chip(READ, `既読 ${readCount}`, 'read'));
  }
  for (const l of config.labels) out.push(chip(l, `${l} ${count(l)}`, labelTone(l)));
  const plain = count(PLAIN_LABEL);
  if (plain > 0 && !config.labels.includes(PLAIN_LABEL)) out.push(chip(PLAIN_LABEL, `未分類 ${plain}`, 'none'));
  return out;
}

export function emptyText(what: string, total: number, filter: ReviewFilter): string {
  if (total === 0 || filter === null) return `${what}はありません。`;
  return `「${filterName(filter)}」に該当する${what}はありません。`;
}

/// The read map after one toggle, and the memory line that records it.
export function toggleRead(read: StringMap, item: ReviewItem): { read: StringMap; note: string } {
  const next = { ...read };
  if (isRead(item, read)) {
    delete next[item.id];
    return { read: next, note: `未読に戻した: ${item.primary}` };
  }
  next[item.id] = item.date ?? '';
  return { read: next, note: `既読にした: ${item.primary}` };
}

/// Drops marks of items that are gone or whose date moved; null when nothing was dropped.
export function pruneReadMarks(read: StringMap, items: readonly ReviewItem[]): StringMap | null {
  const dates = new Map(items.map((i) => [i.id, i.date ?? '']));
  let dropped = false;
  const next: StringMap = {};
  for (const [id, date] of Object.entries(read)) {
    if (dates.get(id) === date) next[id] = date;
    else dropped = true;
  }
  return dropped ? next : null;
}

/// Choosing the label an item already has sets it back to the plain one.
export const toggledLabel = (item: ReviewItem, chosen: string, overrides: StringMap) => (effectiveLabel(item, overrides) === chosen ? PLAIN_LABEL : chosen);

export function labelRulesAfter(rules: Record<string, unknown>, key: string, label: string): Record<string, unknown> {
  const next = { ...rules };
  if (label === PLAIN_LABEL) delete next[key];
  else next[key] = label;
  return next;
}

export function summaryPrompt(what: string, item: ReviewItem): string {
  const titlePart = item.title ? ` / ${item.title}` : '';
  const clean = (item.title || item.primary).replace(/"/g, '');
  return (
    `${what} id ${item.id}（${item.primary}${titlePart}）の詳細を取得し、日本語で3〜5行に要約して、./summaries.json に ` +
    `{"${item.id}": {"summary": "...", "title": "${clean}", "created_at": "<ISO8601>"}} の形でマージ保存してください（既存キーは保持、state.json は変更しない）。`
  );
}

export type TextPart = { text: string } | { url: string };

const LINK = /https?:\/\/[^\s<>"'）)】「」]+/g;

/// Splits text into plain runs and http(s) links; nothing else becomes a link.
export function linkParts(text: string): TextPart[] {
  const out: TextPart[] = [];
  let at = 0;
  for (const m of text.matchAll(LINK)) {
    if (m.index > at) out.push({ text: text.slice(at, m.index) });
    out.push({ url: m[0] });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at) });
  return out;
}

/// An address from a service that may become a link: only http and https.
export function safeUrl(url: string | undefined): string | null {
  if (!url) return null;
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:' ? url : null;
  } catch {
    return null;
  }
}

const DAY_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

// Formatters are built once: a list formats a date per row, and building one costs far more
// than using it.
let formats: { day: Intl.DateTimeFormat; dateTime: Intl.DateTimeFormat; fullDay: Intl.DateTimeFormat; time: Intl.DateTimeFormat } | null = null;
function fmt() {
  formats ??= {
    day: new Intl.DateTimeFormat(undefined, { month: 'numeric', day: 'numeric' }),
    dateTime: new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' }),
    fullDay: new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'numeric', day: 'numeric' }),
    time: new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' }),
  };
  return formats;
}

/// "YYYY-MM-DD" as the month and day of that local date; other texts as a local date and time;
/// an unparsable date-time as nothing.
export function reviewDate(text: string | undefined): string {
  if (!text) return '';
  const day = DAY_ONLY.exec(text);
  if (day) {
    const d = new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3]));
    return Number.isNaN(d.getTime()) || d.getMonth() !== Number(day[2]) - 1 ? text : fmt().day.format(d);
  }
  const t = Date.parse(text);
  if (Number.isNaN(t)) return '';
  return fmt().dateTime.format(t);
}

/// A comment's time of day, two-digit hour and minute; nothing for an unparsable one.
export function commentTime(at: string | undefined): string {
  const t = at ? Date.parse(at) : NaN;
  return Number.isNaN(t) ? '' : fmt().time.format(t);
}

export interface Comment {
  author?: string;
  text?: string;
  at?: string;
  me?: boolean;
  avatar?: string;
  target?: boolean;
}

export interface CommentRow {
  comment: Comment;
  divider: string | null;
  grouped: boolean;
}

const localDay = (at: string | undefined): string | null => {
  const t = at ? Date.parse(at) : NaN;
  return Number.isNaN(t) ? null : fmt().fullDay.format(t);
};

/// Day dividers and grouping: a comment joins the one before on the same day, by the same author
/// with the same `me` flag, unless it is the item's own comment.
export function commentRows(comments: readonly Comment[]): CommentRow[] {
  let lastDay: string | null = null;
  let prev: Comment | null = null;
  return comments.map((c) => {
    const day = localDay(c.at);
    const divider = day !== null && day !== lastDay ? day : null;
    const sameDay = prev !== null && day !== null && day === localDay(prev.at);
    const grouped = prev !== null && sameDay && (prev.author ?? '') === (c.author ?? '') && !!prev.me === !!c.me && !c.target;
    if (day !== null) lastDay = day;
    prev = c;
    return { comment: c, divider, grouped };
  });
}

export const DRAWER_W_KEY = 'korvane.riv.drawerW.v1';
export const CHAT_H_KEY = 'korvane.riv.chatH.v1';
export const labelsKey = (cwd: string) => `korvane.riv.labels.${cwd}`;
export const readKey = (cwd: string) => `korvane.riv.read.${cwd}`;

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>;

function storedNumber(s: Storage, key: string, floor: number, fallback: number): number {
  const raw = s.getItem(key);
  const n = raw === null ? NaN : Number(raw);
  return Number.isFinite(n) && n >= floor ? n : fallback;
}

export const readDrawerWidth = (s: Storage) => storedNumber(s, DRAWER_W_KEY, 240, 360);
export const readChatHeight = (s: Storage) => storedNumber(s, CHAT_H_KEY, 100, 240);
export const dragDrawerWidth = (start: number, leftward: number) => Math.min(680, Math.max(260, start + leftward));
export const dragChatHeight = (start: number, upward: number) => Math.min(560, Math.max(100, start + upward));

export function readStringMap(s: Storage, key: string): StringMap {
  try {
    const v: unknown = JSON.parse(s.getItem(key) ?? '{}');
    if (typeof v !== 'object' || v === null || Array.isArray(v)) return {};
    const out: StringMap = {};
    for (const [k, x] of Object.entries(v)) if (typeof x === 'string') out[k] = x;
    return out;
  } catch {
    return {};
  }
}

export const RANGE_DAYS = [1, 3, 7, 10, 14, 30];
export const RANGE_MAX = [25, 50, 100, 200];

/// settings.json with the range replaced and every other key as the file holds it.
export const rangeSettings = (current: Record<string, unknown>, days: number, max: number) => ({ ...current, range_days: days, max });
