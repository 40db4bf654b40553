// The calendar's rules: all-day events, what is past, the week grid's columns and colours, the
// time texts and the sidebar's next event. "Now" is always passed in.
import type { ServiceItem } from './serviceItems';
import { httpUrl } from './serviceItems';

export interface CalEvent {
  id: string;
  title: string;
  start: string;
  end?: string;
  allDay: boolean;
  location?: string;
  calendar?: string;
  description?: string;
  attendees: string[];
  url: string;
}

type Json = Record<string, unknown>;
const opt = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);

export function eventsOf(state: { report?: unknown } | null): CalEvent[] {
  const r = state?.report as Json | undefined;
  const items = r && typeof r === 'object' && Array.isArray(r.items) ? r.items : [];
  return items
    .filter((x): x is Json => !!x && typeof x === 'object')
    .map((e) => {
      const start = typeof e.start === 'string' ? e.start : '';
      return {
        id: String(e.id ?? ''),
        title: typeof e.title === 'string' ? e.title : '',
        start,
        end: opt(e.end),
        allDay: e.allDay === true || !start.includes('T'),
        location: opt(e.location),
        calendar: opt(e.calendar),
        description: opt(e.description),
        attendees: Array.isArray(e.attendees) ? e.attendees.filter((a): a is string => typeof a === 'string') : [],
        url: typeof e.url === 'string' ? e.url : '',
      };
    });
}

const p2 = (n: number) => String(n).padStart(2, '0');
export const localDate = (d: Date) => `${d.getFullYear()}-${p2(d.getMonth() + 1)}-${p2(d.getDate())}`;
const hm = (t: number) => {
  const d = new Date(t);
  return `${p2(d.getHours())}:${p2(d.getMinutes())}`;
};

/// An all-day event is past once its own date is before today (local); any other event once
/// its end (else its start) lies before now.
export function isPast(e: CalEvent, now: Date): boolean {
  if (e.allDay) return e.start.slice(0, 10) < localDate(now);
  const t = Date.parse(e.end ?? e.start);
  return !Number.isNaN(t) && t < now.getTime();
}

export function timeText(e: CalEvent): string {
  if (e.allDay) return '終日';
  const s = Date.parse(e.start);
  if (Number.isNaN(s)) return '';
  const end = e.end ? Date.parse(e.end) : NaN;
  return Number.isNaN(end) ? hm(s) : `${hm(s)}–${hm(end)}`;
}

export function calendarItem(e: CalEvent, now: Date): ServiceItem {
  const fields: Array<{ name: string; value: string }> = [{ name: '時間', value: timeText(e) }];
  if (e.location) fields.push({ name: '場所', value: e.location });
  if (e.calendar) fields.push({ name: 'カレンダー', value: e.calendar });
  if (e.attendees.length) fields.push({ name: '参加者', value: e.attendees.join(', ') });
  const item: ServiceItem = {
    id: e.id,
    primary: e.title || '(無題の予定)',
    primaryUrl: httpUrl(e.url),
    listName: e.calendar,
    date: e.start,
    dim: isPast(e, now),
    ruleKey: e.calendar,
    description: e.description,
    snippet: [timeText(e), e.location].filter(Boolean).join('\u3000'),
    fields,
    meta: [],
  };
  return Object.fromEntries(Object.entries(item).filter(([, v]) => v !== undefined)) as unknown as ServiceItem;
}

export const CALENDAR_COLOURS = ['#4194f6', '#34a853', '#e0524d', '#9a6dd7', '#f5a623', '#26a0a0', '#d6557f', '#7a8b99', '#b58900', '#3f9bd6'] as const;
export const OTHER_CALENDAR = '(その他)';

export function calendarColours(events: CalEvent[]): Map<string, string> {
  const names = [...new Set(events.map((e) => e.calendar ?? OTHER_CALENDAR))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return new Map(names.map((n, i) => [n, CALENDAR_COLOURS[i % CALENDAR_COLOURS.length]!]));
}

const WEEKDAYS = ['日', '月', '火', '水', '木', '金', '土'];

export interface DayColumn {
  date: string;
  head: string;
  label: string;
  weekday: number;
  today: boolean;
  past: boolean;
  events: CalEvent[];
}

/// Seven days from yesterday's local midnight; events grouped by the date as written in `start`.
export function weekColumns(events: CalEvent[], now: Date, hidden: ReadonlySet<string> = new Set()): DayColumn[] {
  const byDay = new Map<string, CalEvent[]>();
  for (const e of events) {
    if (hidden.has(e.calendar ?? OTHER_CALENDAR)) continue;
    const k = e.start.slice(0, 10);
    byDay.set(k, [...(byDay.get(k) ?? []), e]);
  }
  const today = localDate(now);
  const cols: DayColumn[] = [];
  for (let i = -1; i < 6; i++) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() + i);
    const date = localDate(d);
    const evs = (byDay.get(date) ?? []).sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
    cols.push({
      date,
      head: `${d.getMonth() + 1}/${d.getDate()}`,
      label: date === today ? '今日' : date < today ? '昨日' : WEEKDAYS[d.getDay()]!,
      weekday: d.getDay(),
      today: date === today,
      past: date < today,
      events: evs,
    });
  }
  return cols;
}

export const CELL_LIMIT = 8;

/// The chips a day shows: all up to eight; otherwise seven and an overflow chip (or all and a
/// fold chip once expanded).
export function cellChips(events: CalEvent[], expanded: boolean): { shown: CalEvent[]; more?: number; fold?: boolean } {
  if (events.length <= CELL_LIMIT) return { shown: events };
  if (expanded) return { shown: events, fold: true };
  return { shown: events.slice(0, CELL_LIMIT - 1), more: events.length - (CELL_LIMIT - 1) };
}

/// The sidebar's next event: the earliest `start` text among the events still to come. A timed
/// event counts from its start instant; an all-day event belongs to its own local date and stays
/// upcoming until that day ends (reading its date as UTC midnight would drop today's all-day
/// event in the morning east of UTC and show yesterday's west of it).
export function nextEvent(events: CalEvent[], now: Date): CalEvent | undefined {
  const today = localDate(now);
  return events
    .filter((e) => {
      if (e.allDay) return e.start.slice(0, 10) >= today;
      const t = Date.parse(e.start);
      return !Number.isNaN(t) && t >= now.getTime();
    })
    .sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0))[0];
}

export function nextEventLabel(e: CalEvent, now: Date): string {
  if (e.allDay) return '終日';
  const t = Date.parse(e.start);
  const d = new Date(t);
  return localDate(d) === localDate(now) ? hm(t) : `${d.getMonth() + 1}/${d.getDate()}`;
}
