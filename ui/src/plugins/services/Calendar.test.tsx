import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionRecord } from '../../store';
import { CalendarSidebar, CalendarTab, CLOCK_SIZE_KEY, CLOCK_STYLE_KEY } from './Calendar';
import { setReviewListRenderer, type ReviewListArgs } from './reviewHost';

const session = { id: 's', cwd: '/w/gcal' } as SessionRecord;
const tz = process.env.TZ;

function stateOf(items: Array<Record<string, unknown>>) {
  return { view: 'report', updated_at: '2026-12-16T00:00:00Z', report: { items: items.map((e, i) => ({ id: `e${i}`, title: `t${i}`, url: '', ...e })) } };
}

beforeEach(() => {
  process.env.TZ = 'Asia/Tokyo';
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-16T12:00:00+09:00'));
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  process.env.TZ = tz;
});

const cell = (date: string) => document.querySelector(`.gcal-cell[data-date="${date}"]`)!;
const chips = (date: string) => [...cell(date).querySelectorAll('.gcal-chip')].map((c) => c.textContent);

describe('calendar week grid', () => {
  it('shows seven chips and the rest behind "+2件" for nine events, and folds again', () => {
    const nine = Array.from({ length: 9 }, (_, i) => ({ start: `2026-12-17T1${i}:00:00+09:00`, calendar: '仕事' }));
    render(<CalendarTab state={stateOf(nine)} session={session} list={false} />);
    expect(chips('2026-12-17')).toHaveLength(7);
    const more = cell('2026-12-17').querySelector('.gcal-more')!;
    expect(more.textContent).toBe('+2件');
    fireEvent.click(more);
    expect(chips('2026-12-17')).toHaveLength(9);
    fireEvent.click(cell('2026-12-17').querySelector('.gcal-more')!);
    expect(chips('2026-12-17')).toHaveLength(7);
  });

  it('marks today and yesterday, draws all-day events solid and hides a calendar from the legend', () => {
    render(
      <CalendarTab
        state={stateOf([
          { start: '2026-12-16', title: '休暇', calendar: '個人' },
          { start: '2026-12-16T09:00:00+09:00', end: '2026-12-16T10:00:00+09:00', title: '朝会', calendar: '仕事' },
          { start: '2026-12-16T13:00:00+09:00', title: '' },
        ])}
        session={session}
        list={false}
      />,
    );
    expect([...document.querySelectorAll('.gcal-head')].slice(0, 2).map((h) => h.textContent)).toEqual(['12/15 昨日', '12/16 今日']);
    expect(cell('2026-12-16').className).toBe('gcal-cell today');
    expect(cell('2026-12-15').className).toBe('gcal-cell past empty');
    expect(chips('2026-12-16')).toEqual(['休暇', '09:00–10:00 朝会', '13:00 (無題)']);
    const allDay = cell('2026-12-16').querySelector('.gcal-chip.allday') as HTMLElement;
    // Third calendar by code units: the third colour.
    expect(allDay.style.background).toBe('rgb(224, 82, 77)');
    expect(cell('2026-12-16').querySelector('.gcal-chip.past')!.textContent).toBe('09:00–10:00 朝会');
    const legend = [...document.querySelectorAll('.gcal-legend button')];
    expect(legend.map((b) => b.textContent)).toEqual(['(その他)', '仕事', '個人']);
    fireEvent.click(legend[1]!);
    expect(legend[1]!.className).toBe('off');
    expect(legend[1]!.getAttribute('title')).toBe('クリックで表示');
    expect(chips('2026-12-16')).toEqual(['休暇', '13:00 (無題)']);
  });

  it('moves the grid when local midnight passes', () => {
    render(<CalendarTab state={stateOf([{ start: '2026-12-16' }])} session={session} list={false} />);
    vi.setSystemTime(new Date('2026-12-17T00:00:01+09:00'));
    act(() => vi.advanceTimersByTime(500));
    render(<CalendarTab state={stateOf([{ start: '2026-12-16' }])} session={session} list={false} />);
    const heads = [...document.querySelectorAll('.gcal-grid')].at(-1)!.querySelectorAll('.gcal-head');
    expect([...heads].slice(0, 2).map((h) => h.textContent)).toEqual(['12/16 昨日', '12/17 今日']);
  });

  it('hands the grid to the review list, whose drawer a chip opens', () => {
    const opened: string[] = [];
    let got: ReviewListArgs | null = null;
    setReviewListRenderer((a) => {
      got = a;
      return <div className="list">{a.renderMain?.((id) => opened.push(id))}</div>;
    });
    try {
      render(
        <CalendarTab
          state={stateOf([{ start: '2026-12-17T10:00:00+09:00', title: '打合せ', calendar: '仕事', url: 'https://calendar.google.com/e1' }])}
          session={session}
          list={false}
        />,
      );
      fireEvent.click(document.querySelector('.list .gcal-chip')!);
      expect(opened).toEqual(['e0']);
      expect(got!.config).toEqual({ what: '予定', labels: [] });
      expect(got!.items[0]).toMatchObject({ id: 'e0', primary: '打合せ', primaryUrl: 'https://calendar.google.com/e1', ruleKey: '仕事', dim: false });
    } finally {
      setReviewListRenderer(null);
    }
  });

  it('says so when there are no events', () => {
    render(<CalendarTab state={stateOf([])} session={session} list={false} />);
    expect(document.querySelector('.plugin-view-empty')!.textContent).toBe('予定はありません。');
    expect(document.querySelector('.gcal-grid')).toBeNull();
  });
});

describe('calendar clock', () => {
  it('stores the chosen face and size and closes on a press outside', () => {
    render(<CalendarTab state={stateOf([{ start: '2026-12-16' }])} session={session} list={false} />);
    expect(document.querySelector('.gcal-clock .clk-time')!.textContent).toBe('12:00');
    expect(document.querySelector('.gcal-clock .clk-date')!.textContent).toBe('2026年12月16日 (水)');
    fireEvent.click(document.querySelector('.gcal-clock')!);
    const faces = [...document.querySelectorAll('.gcal-clock-faces button')];
    expect(faces.map((f) => f.querySelector(':scope > span')!.textContent)).toEqual([
      'デジタル',
      '秒つき',
      '12時間',
      '特大',
      '日本語',
      '曜日強調',
      'ミニマル',
      '等幅',
      'セグメント',
      'アナログ',
    ]);
    fireEvent.click(faces[2]!);
    fireEvent.click(document.querySelectorAll('.gcal-clock-sizes button')[4]!);
    expect([localStorage.getItem(CLOCK_STYLE_KEY), localStorage.getItem(CLOCK_SIZE_KEY)]).toEqual(['ampm', 'monster']);
    expect(document.querySelector('.gcal-clock .clk-ampm-mark')!.textContent).toBe('PM');
    fireEvent.mouseDown(document.body);
    expect(document.querySelector('.gcal-clock-picker')).toBeNull();
  });

  it('caps the sidebar clock at 1.4 and names the next event', () => {
    localStorage.setItem(CLOCK_SIZE_KEY, 'monster');
    localStorage.setItem(CLOCK_STYLE_KEY, 'nonsense');
    render(
      <CalendarSidebar
        state={stateOf([
          { start: '2026-12-16T08:00:00+09:00', title: '済み' },
          { start: '2026-12-18T09:00:00+09:00', title: '' },
        ])}
        iconUrl="/x.svg"
      />,
    );
    const clock = document.querySelector('.gcal-card .clk') as HTMLElement;
    expect([clock.className, clock.style.getPropertyValue('--clk')]).toEqual(['clk clk-digital', '1.4']);
    expect(document.querySelector('.gcal-next-event')!.textContent).toBe('12/18 (無題)');
  });
});
