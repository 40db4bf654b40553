import { cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SessionRecord } from '../../store';
import { rendererFor } from '../renderers';
import { CardsTab, ChartTab, DailyReportSetup, DailyReportSidebar, TableTab } from './DailyReport';
import { changeText, chartRows, reportOf, shortNumber, sidebarFace } from './dailyReport';

afterEach(cleanup);

const state = (report: unknown) => ({ view: 'report', updated_at: '2026-01-02T00:00:00Z', report });
const fixtureReport = {
  date: '2026-01-02',
  cards: [
    { product: 'app', today: 1234, yesterday: 1100, delta_pct: 12 },
    { product: '', today: 500, yesterday: 500, delta_pct: 0 },
    { today: 80, yesterday: 100, delta_pct: -20 },
    { product: 'api', today: 5, yesterday: 5, delta_pct: 0 },
  ],
  anomalies: ['web が 20% 減少'],
};
const fixture = state(fixtureReport);

describe('daily report texts', () => {
  it.each([
    [999, '999'],
    [1000, '1.0k'],
    [1234, '1.2k'],
    [25_960, '26.0k'],
  ])('short form of %d is %s', (n, s) => expect(shortNumber(n)).toBe(s));

  it.each([
    [12, '▲12%'],
    [-5, '▼5%'],
    [0, '±0%'],
  ])('change text of %d is %s', (p, s) => expect(changeText(p)).toBe(s));

  it('faces the sidebar with the focus event, its change guarded against a zero day before', () => {
    const focus = (today: number, yesterday?: number) =>
      sidebarFace(reportOf(state({ date: '2026-01-02', cards: [], focus: { event_name: 'dl', today, yesterday } })));
    expect(focus(1500, 1000)).toMatchObject({ value: '1.5k', unit: 'dl (▲50%)', footer: '2026-01-02 のレポート' });
    expect(focus(3, 0).unit).toBe('dl (±0%)');
    expect(focus(3).unit).toBe('dl (±0%)');
    expect(focus(1, 3).unit).toBe('dl (▼67%)');
  });

  it('counts the cards without a focus and lists the first three', () => {
    expect(sidebarFace(reportOf(fixture))).toEqual({
      value: 4,
      unit: '指標',
      lines: ['app  1.2k (▲12%)', '(no product)  500 (±0%)', '(no product)  80 (▼20%)'],
      footer: '2026-01-02 のレポート',
    });
    expect(sidebarFace(null)).toEqual({ value: 0, unit: '指標', lines: [], footer: null });
  });

  it.each([['"text"'], ['[1,2]'], ['null'], ['{"view":"report"}'], ['{"view":"report","report":[1]}']])('reads %s as no report', (json) =>
    expect(reportOf(JSON.parse(json))).toBeNull(),
  );

  it('scales the bars to the largest value and keeps all-zero reports at zero width', () => {
    const { height, rows } = chartRows(reportOf(fixture)!.cards);
    expect(height).toBe(4 * 48 + 24);
    expect(rows[0]!).toMatchObject({ y: 12, todayWidth: 460, yesterdayWidth: (1100 / 1234) * 460 });
    expect(rows[2]!.y).toBe(12 + 2 * 48);
    const zero = chartRows([{ product: 'a', today: 0, yesterday: 0, delta_pct: 0 }]).rows[0]!;
    expect([zero.todayWidth, zero.yesterdayWidth]).toEqual([0, 0]);
  });
});

describe('daily report views', () => {
  it('shows a zero change as a rise on the cards and in the table', () => {
    render(<CardsTab state={fixture} />);
    const changes = [...document.querySelectorAll('.dr-change')].map((e) => [e.textContent, e.className]);
    expect(changes).toEqual([
      ['+12% ↑', 'dr-change up'],
      ['+0% ↑', 'dr-change up'],
      ['-20% ↓', 'dr-change down'],
      ['+0% ↑', 'dr-change up'],
    ]);
    expect(document.querySelector('.dr-card-today')?.textContent).toBe((1234).toLocaleString());
    expect(document.querySelector('.dr-anomalies')?.textContent).toContain('⚠️ 異常値ハイライト');
    expect(document.querySelector('.dr-focus')).toBeNull();
    cleanup();
    render(<TableTab state={fixture} />);
    const cells = [...document.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent));
    expect(cells[1]!).toEqual(['(no product)', '500', '500', '+0%']);
    expect(cells[2]![3]).toBe('-20%');
  });

  it('draws two bars per card and shows the focus block under the chart', () => {
    render(<ChartTab state={{ ...fixture, report: { ...fixtureReport, focus: { event_name: 'dl', today: 7, yesterday: 9 } } }} />);
    expect(document.querySelector('svg')?.getAttribute('height')).toBe(String(4 * 48 + 24));
    expect(document.querySelectorAll('.plugin-chart-bar-today')).toHaveLength(4);
    expect(document.querySelectorAll('.plugin-chart-bar-yesterday')[0]!.getAttribute('y')).toBe('32');
    expect(document.querySelector('.dr-focus')?.textContent).toBe('dl 今日 7 / 昨日 9');
  });

  it('shows nothing for a state that is not an object', () => {
    const { container } = render(
      <>
        <CardsTab state="x" />
        <TableTab state={[1]} />
        <ChartTab state={null} />
      </>,
    );
    expect(container.innerHTML).toBe('');
    expect(rendererFor('posthog-daily').expertTabs?.map((t) => t.render({ state: null, session: {} as SessionRecord }))).toEqual([null, null, null]);
  });

  it('draws the sidebar card from the report', () => {
    render(<DailyReportSidebar state={fixture} />);
    expect(document.querySelector('.plugin-card-title')?.textContent).toBe('PostHog');
    expect(document.querySelector('.plugin-card-stat')?.textContent).toBe('4指標');
    expect(document.querySelector('.plugin-card-footer')?.textContent).toBe('2026-01-02 のレポート');
  });

  it('sends nothing until key and project are filled, then stores the key and never types it', async () => {
    const deps = {
      read: vi.fn(async () => '{"api_key":"","project_id":"","focus_event":"","host":"https://us.posthog.com","other":1}'),
      writeSettings: vi.fn(async () => ''),
      type: vi.fn(async () => true),
      sleep: async () => undefined,
    };
    const session = { id: 's1', cwd: '/h/korvane/plugins/posthog-daily' } as SessionRecord;
    render(<DailyReportSetup session={session} deps={deps} />);
    const input = (name: string) => document.querySelector(`input[name="${name}"]`) as HTMLInputElement;
    const button = document.querySelector('button')!;
    fireEvent.change(input('api_key'), { target: { value: '  phx_secret  ' } });
    fireEvent.submit(document.querySelector('form')!);
    expect(deps.type).not.toHaveBeenCalled();
    fireEvent.change(input('project_id'), { target: { value: ' 398811 ' } });
    fireEvent.change(input('focus_event'), { target: { value: 'dl' } });
    fireEvent.submit(document.querySelector('form')!);
    await waitFor(() => expect(deps.type).toHaveBeenCalledTimes(1));
    expect(button.textContent).toBe('送信中…');
    expect(button.disabled).toBe(true);
    expect(JSON.parse((deps.writeSettings.mock.calls[0] as unknown[])[1] as string)).toEqual({
      api_key: 'phx_secret',
      project_id: '398811',
      focus_event: 'dl',
      host: 'https://us.posthog.com',
      other: 1,
    });
    const typed = (deps.type.mock.calls[0] as unknown[])[1] as string;
    expect(typed).toBe(
      'PostHog 接続情報を受け取りました。CLAUDE.md の手順に従い settings.json に保存してレポートを生成してください。データ: ' +
        '{"api_key":"./settings.json","project_id":"398811","focus_event":"dl","host":"https://us.posthog.com"}',
    );
    expect(typed).not.toContain('phx_secret');
  });
});
