// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { calendarColours, calendarItem, cellChips, eventsOf, isPast, nextEvent, nextEventLabel, timeText, weekColumns, type CalEvent } from './gcal';

const ev = (o: Record<string, unknown>): CalEvent => eventsOf({ report: { items: [{ id: 'e', title: 't', url: '', ...o }] } })[0]!;

// Local time in these tests is Asia/Tokyo (UTC+9), set for the whole file.
describe('calendar rules (local time UTC+9)', () => {
  const tz = process.env.TZ;
  beforeEach(() => {
    process.env.TZ = 'Asia/Tokyo';
  });
  afterEach(() => {
    process.env.TZ = tz;
    vi.useRealTimers();
  });

  const at = (s: string) => new Date(s);

  it('treats a start without a time as all-day', () => {
    expect(ev({ start: '2026-12-16' }).allDay).toBe(true);
    expect(ev({ start: '2026-12-16T10:00:00+09:00' }).allDay).toBe(false);
    expect(timeText(ev({ start: '2026-12-16' }))).toBe('終日');
    expect(timeText(ev({ start: '2026-12-16T10:00:00+09:00', end: '2026-12-16T11:30:00+09:00' }))).toBe('10:00–11:30');
    expect(timeText(ev({ start: '2026-12-16T01:00:00Z' }))).toBe('10:00');
  });

  it.each([
    ['all-day today', { start: '2026-12-16' }, '2026-12-16T23:59:00+09:00', false],
    ['all-day yesterday', { start: '2026-12-15' }, '2026-12-16T00:01:00+09:00', true],
    ['ended today', { start: '2026-12-16T08:00:00+09:00', end: '2026-12-16T09:00:00+09:00' }, '2026-12-16T10:00:00+09:00', true],
    ['running', { start: '2026-12-16T08:00:00+09:00', end: '2026-12-16T11:00:00+09:00' }, '2026-12-16T10:00:00+09:00', false],
    ['started, no end', { start: '2026-12-16T08:00:00+09:00' }, '2026-12-16T10:00:00+09:00', true],
  ])('%s: past is %s', (_n, e, now, past) => {
    expect(isPast(ev(e), at(now))).toBe(past);
  });

  it("keeps today's all-day event as the next event until the local day ends", () => {
    const [allday, late, tomorrow] = [
      ev({ id: 'allday', start: '2026-12-16' }),
      ev({ id: 'late', start: '2026-12-16T20:00:00+09:00' }),
      ev({ id: 'tomorrow', start: '2026-12-17T09:00:00+09:00' }),
    ];
    const events = [allday, late, tomorrow];
    // 10:00 in Tokyo is after midnight UTC of the 16th: the all-day event still counts.
    expect(nextEvent(events, at('2026-12-16T10:00:00+09:00'))?.id).toBe('allday');
    expect(nextEvent(events, at('2026-12-16T21:00:00+09:00'))?.id).toBe('allday');
    expect(nextEvent(events, at('2026-12-17T00:00:01+09:00'))?.id).toBe('tomorrow');
    expect(nextEvent([late], at('2026-12-16T20:00:01+09:00'))).toBeUndefined();
    expect(nextEventLabel(late, at('2026-12-16T10:00:00+09:00'))).toBe('20:00');
    expect(nextEventLabel(tomorrow, at('2026-12-16T10:00:00+09:00'))).toBe('12/17');
    expect(nextEventLabel(allday, at('2026-12-16T10:00:00+09:00'))).toBe('終日');
  });

  it('lays out seven days from yesterday and moves with local midnight', () => {
    const events = [ev({ id: 'a', start: '2026-12-16T09:00:00-08:00' }), ev({ id: 'b', start: '2026-12-16' })];
    const cols = weekColumns(events, at('2026-12-16T23:59:00+09:00'));
    expect(cols.map((c) => `${c.head} ${c.label}`)).toEqual(['12/15 昨日', '12/16 今日', '12/17 木', '12/18 金', '12/19 土', '12/20 日', '12/21 月']);
    // Placed by the date written in start, whatever its offset; sorted by start text.
    expect(cols[1]!.events.map((e) => e.id)).toEqual(['b', 'a']);
    const later = weekColumns(events, at('2026-12-17T00:00:01+09:00'));
    expect(later[0]).toMatchObject({ head: '12/16', label: '昨日', past: true });
    expect(later[1]).toMatchObject({ head: '12/17', label: '今日', today: true });
  });

  it('hides the events of a hidden calendar', () => {
    const events = [ev({ id: 'w', start: '2026-12-16', calendar: '仕事' }), ev({ id: 'o', start: '2026-12-16' })];
    expect(weekColumns(events, at('2026-12-16T12:00:00+09:00'), new Set(['(その他)']))[1]!.events.map((e) => e.id)).toEqual(['w']);
  });

  it('shows eight chips, or seven and the rest', () => {
    const day = (n: number) => Array.from({ length: n }, (_, i) => ev({ id: String(i), start: '2026-12-16' }));
    expect(cellChips(day(8), false)).toEqual({ shown: day(8) });
    expect(cellChips(day(9), false)).toMatchObject({ more: 2 });
    expect(cellChips(day(9), false).shown).toHaveLength(7);
    expect(cellChips(day(9), true)).toMatchObject({ fold: true });
  });

  it('colours calendars by sorted name, events without one as (その他), repeating after ten', () => {
    const names = ['b', 'a', '', ...'cdefghijk'];
    const colours = calendarColours(names.map((c) => ev({ start: '2026-12-16', calendar: c })));
    expect(colours.get('(その他)')).toBe('#4194f6');
    expect(colours.get('a')).toBe('#34a853');
    expect([...colours.keys()]).toHaveLength(12);
    expect([colours.get('j'), colours.get('k')]).toEqual(['#4194f6', '#34a853']);
  });

  it('maps an event to a list row', () => {
    const e = ev({
      id: 'x',
      title: '',
      start: '2026-12-16T10:00:00+09:00',
      end: '2026-12-16T11:00:00+09:00',
      location: '会議室',
      calendar: '仕事',
      attendees: ['A', 'B'],
      url: 'javascript:x',
    });
    expect(calendarItem(e, at('2026-12-16T12:00:00+09:00'))).toEqual({
      id: 'x',
      primary: '(無題の予定)',
      listName: '仕事',
      date: '2026-12-16T10:00:00+09:00',
      dim: true,
      ruleKey: '仕事',
      snippet: '10:00–11:00\u3000会議室',
      fields: [
        { name: '時間', value: '10:00–11:00' },
        { name: '場所', value: '会議室' },
        { name: 'カレンダー', value: '仕事' },
        { name: '参加者', value: 'A, B' },
      ],
      meta: [],
    });
  });
});
