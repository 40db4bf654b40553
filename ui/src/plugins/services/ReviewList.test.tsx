import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useSessionStore, type SessionRecord } from '../../store';
import type { ReviewItem, ReviewListConfig } from './reviewList';

const files: Record<string, string> = {};
const typed: string[] = [];
vi.mock('../../ipc', () => ({
  readTextFile: async (p: string) => {
    const f = files[p];
    if (f === undefined) throw new Error(`${p}: No such file or directory (os error 2)`);
    return f;
  },
  writeTextFile: async (p: string, t: string) => void (files[p] = t),
  pluginWriteSettings: async (_id: string, t: string) => void (files['/w/settings.json'] = t),
}));
vi.mock('../promptTyper', () => ({ typePrompt: async (_id: string, text: string) => void typed.push(text) }));

const { ReviewList, setReviewAssistant } = await import('./ReviewList');
const { FetchRangeBar } = await import('./FetchRangeBar');

const session = { id: 's1', cwd: '/w' } as SessionRecord;

// One item of each service, as their renderers hand them over.
const items: ReviewItem[] = [
  {
    id: 'cu1',
    primary: 'Fix login',
    listName: 'Sprint',
    parentName: 'Auth',
    date: '2026-03-05T09:00:00Z',
    label: '対応必要',
    ruleKey: 'Sprint',
    statusLabel: 'open',
    statusColor: '#d33',
    source: 'メンション',
    reason: '@you in a comment',
    meta: ['urgent'],
    primaryUrl: 'https://app.clickup.com/t/cu1',
  },
  {
    id: 'sl1',
    primary: 'Aki',
    title: 'can you check https://x.example/p ?',
    listName: '#dev',
    date: '2026-03-05T08:00:00Z',
    unread: true,
    primaryUrl: 'javascript:alert(1)',
  },
  { id: 'no1', primary: 'Roadmap', title: 'Q2 "plan"', parentName: 'Docs', date: '2026-03-04T08:00:00Z', description: 'long text' },
  { id: 'gc1', primary: 'Standup', date: '2026-03-03', dim: true },
];
const config: ReviewListConfig = { what: 'タスク', labels: ['対応必要', '要約候補'], commentsFile: 'comments.json', showUnread: true };

const chips = () => [...document.querySelectorAll('.gmail-chip')].map((c) => c.textContent);
const rows = () => [...document.querySelectorAll('.riv-row')].map((r) => r.getAttribute('data-item-id'));
const click = (el: Element | null | undefined) => fireEvent.click(el!);
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text);
const rowOf = (id: string) => document.querySelector(`[data-item-id="${id}"]`)!;

beforeEach(() => {
  for (const k of Object.keys(files)) delete files[k];
  typed.length = 0;
  window.localStorage.clear();
  useSessionStore.setState({ pluginUi: {} });
});
afterEach(cleanup);

describe('review list', () => {
  it('opens on the unread items and moves marked ones to "既読"', async () => {
    render(<ReviewList session={session} items={items} config={config} updatedAt="t1" />);
    expect(chips()).toEqual(['全 4', '未読 4', '対応必要 1', '要約候補 0', '未分類 3']);
    expect(rows()).toEqual(['cu1', 'sl1', 'no1', 'gc1']);
    click(rowOf('sl1').querySelector('.riv-read-btn'));
    expect(chips()).toEqual(['全 4', '未読 3', '既読 1', '対応必要 1', '要約候補 0', '未分類 3']);
    expect(rows()).toEqual(['cu1', 'no1', 'gc1']);
    expect(JSON.parse(window.localStorage.getItem('korvane.riv.read./w')!)).toEqual({ sl1: '2026-03-05T08:00:00Z' });
    click(button('既読 1'));
    expect(rows()).toEqual(['sl1']);
    expect(document.querySelector('.gmail-filter-active')?.textContent).toBe('フィルター: 既読 ✕');
    await waitFor(() => expect(files['/w/memory.md']).toContain('既読にした: Aki'));
    click(button('要約候補 0'));
    expect(document.querySelector('.riv-empty')?.textContent).toBe('「要約候補」に該当するタスクはありません。');
  });

  it('keeps the agent rules it merged meanwhile when a label changes, and deletes the group once the label goes back to plain', async () => {
    files['/w/label_rules.json'] = '{"agent": "対応必要", "Sprint": "対応必要"}';
    render(<ReviewList session={session} items={items} config={{ ...config, showUnread: false }} updatedAt="t1" />);
    click(rowOf('cu1').querySelector('.riv-label-btn'));
    await waitFor(() => expect(JSON.parse(files['/w/label_rules.json']!)).toEqual({ agent: '対応必要' }));
    files['/w/label_rules.json'] = '{"agent": "対応必要", "later": "対応必要"}';
    click(rowOf('cu1').querySelector('.riv-label-btn'));
    await waitFor(() => expect(JSON.parse(files['/w/label_rules.json']!)).toEqual({ agent: '対応必要', later: '対応必要', Sprint: '対応必要' }));
    expect(rowOf('cu1').querySelector('.riv-label')?.textContent).toBe('対応必要');
    expect(files['/w/memory.md']).toContain('🏷 「Fix login」を 対応必要 にした');
  });

  it('never rewrites a rules file it cannot parse', async () => {
    files['/w/summary_rules.json'] = '{"half":';
    render(<ReviewList session={session} items={items} config={config} updatedAt="t1" />);
    click(rowOf('no1').querySelector('.riv-summary-btn'));
    await waitFor(() => expect(typed).toHaveLength(1), { timeout: 3000 });
    expect(files['/w/summary_rules.json']).toBe('{"half":');
  });

  it('asks for a summary once, shows it when the agent writes it, and removes it on request', async () => {
    render(<ReviewList session={session} items={items} config={config} updatedAt="t1" />);
    click(rowOf('no1').querySelector('.riv-summary-btn'));
    await waitFor(() => expect(files['/w/summary_rules.json']).toBe('{\n  "Roadmap": true\n}\n'));
    expect(typed).toEqual([expect.stringContaining('タスク id no1（Roadmap / Q2 "plan"）の詳細を取得し')]);
    expect(typed[0]).toContain('"title": "Q2 plan"');
    expect(document.querySelector('.riv-generating')?.textContent).toContain('要約を生成しています…');
    click(rowOf('no1').querySelector('.riv-summary-btn'));
    expect(typed).toHaveLength(1);
    files['/w/summaries.json'] = '{"no1": {"summary": "three lines", "title": "Q2 plan", "created_at": "x"}, "keep": {}}';
    await waitFor(() => expect(document.querySelector('.riv-summary')?.textContent).toBe('three lines'), { timeout: 4000 });
    expect(rowOf('no1').querySelector('.riv-has-summary')?.textContent).toBe('✦ 要約あり');
    click(button('要約対象から削除'));
    await waitFor(() => expect(JSON.parse(files['/w/summaries.json']!)).toEqual({ keep: {} }));
    expect(JSON.parse(files['/w/summary_rules.json']!)).toEqual({});
  }, 10_000);

  it('shows the drawer tabs an item has, links only web addresses, and ignores unknown detail ids', async () => {
    files['/w/comments.json'] = JSON.stringify({
      cu1: [
        { author: 'B', text: 'see https://docs.example/a', at: '2026-03-05T08:00:00Z' },
        { author: 'B', text: 'again', at: '2026-03-05T08:01:00Z' },
        { author: 'B', text: 'the task', at: '2026-03-05T08:02:00Z', target: true },
      ],
    });
    render(<ReviewList session={session} items={items} config={config} updatedAt="t1" />);
    await waitFor(() => expect(files['/w/comments.json']).toBeDefined());
    act(() => void window.dispatchEvent(new CustomEvent('korvane:open-detail', { detail: { itemId: 'nope' } })));
    expect(document.querySelector('.riv-drawer')).toBeNull();
    click(rowOf('cu1').querySelector('.gmail-row-body'));
    await waitFor(() => expect(document.querySelectorAll('.riv-comment')).toHaveLength(3));
    expect([...document.querySelectorAll('.riv-tab')].map((t) => t.textContent)).toEqual(['コメント (3)', 'なぜ', '概要']);
    expect([...document.querySelectorAll('.riv-comment')].map((c) => c.className)).toEqual(['riv-comment', 'riv-comment grouped', 'riv-comment target']);
    expect(document.querySelector('.riv-comment a')?.getAttribute('href')).toBe('https://docs.example/a');
    expect(document.querySelector('.riv-drawer-head a')?.getAttribute('href')).toBe('https://app.clickup.com/t/cu1');
    click(button('なぜ'));
    expect(document.querySelector('.riv-why')?.textContent).toContain('@you in a comment');

    act(() => void window.dispatchEvent(new CustomEvent('korvane:open-detail', { detail: { itemId: 'sl1' } })));
    expect([...document.querySelectorAll('.riv-tab')].map((t) => t.textContent)).toEqual(['概要']);
    expect(document.querySelector('.riv-drawer-head a')).toBeNull();
    expect(document.querySelector('.riv-drawer-title-line a')).toBeNull();
    expect(document.querySelector('.riv-drawer-title-line')?.textContent).toBe('can you check https://x.example/p ?');
    expect(document.querySelectorAll('.riv-drawer a[href^="javascript"]')).toHaveLength(0);
    fireEvent.change(document.querySelector('.riv-ask input')!, { target: { value: 'draft' } });
    click(rowOf('cu1').querySelector('.gmail-row-body'));
    expect(document.querySelector('.riv-tab.on')?.textContent).toBe('コメント (3)');
    expect((document.querySelector('.riv-ask input') as HTMLInputElement).value).toBe('');
  });

  it('hands questions and prepared answers to the assistant with the item context', async () => {
    const asked: unknown[] = [];
    const answered: unknown[] = [];
    let finish = () => {};
    setReviewAssistant({
      askAboutItem: (_s, q, ctx) => {
        asked.push([q, ctx]);
        return new Promise<void>((r) => (finish = r));
      },
      recordAnswer: async (_s, q, a) => void answered.push([q, a]),
    });
    files['/w/suggest.json'] = JSON.stringify({ cu1: [1, 2, 3, 4].map((n) => ({ q: `q${n}`, a: `a${n}` })) });
    render(<ReviewList session={session} items={items} config={config} updatedAt="t1" />);
    click(rowOf('cu1').querySelector('.riv-label'));
    expect(document.querySelector('.riv-drawer')).toBeNull();
    expect(document.querySelector('.gmail-filter-active')?.textContent).toBe('フィルター: 対応必要 ✕');
    click(rowOf('cu1').querySelector('.gmail-row-body'));
    await waitFor(() => expect(document.querySelectorAll('.riv-suggestions button')).toHaveLength(3));
    click(button('q2'));
    await waitFor(() => expect(answered).toEqual([['q2', 'a2']]));
    const input = document.querySelector('.riv-ask input') as HTMLInputElement;
    expect(button('送信')?.disabled).toBe(true);
    fireEvent.change(input, { target: { value: '  いつまで?  ' } });
    fireEvent.submit(document.querySelector('.riv-ask')!);
    expect(input.value).toBe('');
    expect(asked).toEqual([
      [
        'いつまで?',
        { itemId: 'cu1', label: 'Fix login', listName: 'Sprint', parent: 'Auth', title: undefined, summary: undefined, status: 'open', statusColor: '#d33' },
      ],
    ]);
    expect(document.querySelector('.riv-msg.pending')?.textContent).toBe('送信中…');
    await act(async () => finish());
    files['/w/chats.json'] = JSON.stringify({ cu1: [{ role: 'user', text: 'いつまで?' }] });
    await waitFor(() => expect(document.querySelector('.riv-msg.pending')?.textContent).toBe('応答を待っています…'), { timeout: 4000 });
  }, 10_000);

  it('badges why the user is involved', () => {
    const sources = ['メンション', '両方', '担当', undefined].map((source, i) => ({ id: `s${i}`, primary: `p${i}`, source }));
    render(<ReviewList session={session} items={sources} config={{ what: 'タスク', labels: [] }} updatedAt="t1" />);
    const badge = (id: string) => rowOf(id).querySelector('.riv-source');
    expect([0, 1, 2].map((i) => [badge(`s${i}`)?.className, badge(`s${i}`)?.getAttribute('title'), badge(`s${i}`)?.querySelectorAll('svg').length])).toEqual([
      ['riv-source mention', 'あなたが@メンションされています', 1],
      ['riv-source both', 'あなたが担当 かつ @メンションされています', 2],
      ['riv-source own', 'あなたが担当です', 1],
    ]);
    expect(badge('s3')).toBeNull();
    expect(rowOf('s0').querySelector('.riv-label-btn, .riv-read-btn')).toBeNull();
  });

  it('reopens the drawer of a restored session on its item', () => {
    useSessionStore.getState().setPluginUi('s1', { drawerItemId: 'no1' });
    render(<ReviewList session={session} items={items} config={config} updatedAt="t1" />);
    expect(document.querySelector('.riv-drawer-primary')?.textContent).toBe('Roadmap');
    expect(rowOf('no1').classList.contains('active')).toBe(true);
  });

  it('falls back to the overview when a state update removes the reason of the open tab', () => {
    const { rerender } = render(<ReviewList session={{ ...session, id: 's2' }} items={items} config={config} updatedAt="t1" />);
    click(rowOf('cu1').querySelector('.gmail-row-body'));
    click(button('なぜ'));
    const changed = items.map((i) => (i.id === 'cu1' ? { ...i, reason: undefined } : i));
    rerender(<ReviewList session={{ ...session, id: 's2' }} items={changed} config={config} updatedAt="t2" />);
    expect(document.querySelector('.riv-tab.on')?.textContent).toBe('概要');
  });
});

describe('fetch range bar', () => {
  it('replaces only the range in the settings as they are now', async () => {
    files['/w/settings.json'] = '{"token": "x", "range_days": 3, "max": 50}';
    render(<FetchRangeBar session={session} days={7} max={100} />);
    const [days, max] = [...document.querySelectorAll('select')] as HTMLSelectElement[];
    await waitFor(() => expect(days!.value).toBe('3'));
    expect(max!.value).toBe('50');
    files['/w/settings.json'] = '{"token": "x", "range_days": 3, "max": 50, "agent": true}';
    fireEvent.change(days!, { target: { value: '14' } });
    await waitFor(() => expect(document.querySelector('.riv-range-hint')?.textContent).toBe('✓ 保存（次の更新で反映）'));
    expect(JSON.parse(files['/w/settings.json']!)).toEqual({ token: 'x', range_days: 14, max: 50, agent: true });
    expect(files['/w/settings.json']).not.toContain('connected');
  });

  it('leaves settings it cannot parse alone', async () => {
    files['/w/settings.json'] = '{"token": ';
    render(<FetchRangeBar session={session} days={7} max={100} />);
    fireEvent.change(document.querySelector('select')!, { target: { value: '1' } });
    await new Promise((r) => setTimeout(r, 800));
    expect(files['/w/settings.json']).toBe('{"token": ');
    expect(document.querySelector('.riv-range-hint')?.textContent).toBe('変更は次の更新で反映');
  });
});
