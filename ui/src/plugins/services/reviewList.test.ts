// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  chipsFor,
  filtered,
  filterLists,
  labelLists,
  commentRows,
  dragDrawerWidth,
  emptyText,
  labelRulesAfter,
  linkParts,
  pruneReadMarks,
  READ,
  readChatHeight,
  readDrawerWidth,
  reviewDate,
  safeUrl,
  sortItems,
  summaryPrompt,
  toggledLabel,
  toggleRead,
  UNREAD,
  withReadMarks,
  type ReviewItem,
} from './reviewList';

const item = (id: string, extra: Partial<ReviewItem> = {}): ReviewItem => ({ id, primary: `name ${id}`, ...extra });

describe('ordering', () => {
  it('puts the newest first, undated and unparsable last, ties in the given order', () => {
    const items = [
      item('none'),
      item('old', { date: '2026-01-01' }),
      item('bad', { date: 'yesterday' }),
      item('new', { date: '2026-03-01T10:00:00Z' }),
      item('tie1', { date: '2026-02-01T00:00:00Z' }),
      item('tie2', { date: '2026-02-01T00:00:00Z' }),
    ];
    expect(sortItems(items).map((i) => i.id)).toEqual(['new', 'tie1', 'tie2', 'old', 'none', 'bad']);
  });
});

describe('chips and read marks', () => {
  const items = [
    item('a', { date: 'd1', label: '対応必要' }),
    item('b', { date: 'd2' }),
    item('c', { label: '対応必要' }),
    item('d', { date: 'd4', label: '削除候補' }),
  ];
  const chipTexts = (read: Record<string, string>, overrides: Record<string, string> = {}, showUnread = true, labels = ['対応必要', '要約候補']) =>
    chipsFor(filterLists(items, overrides, read), { what: 'タスク', labels, showUnread }).map((c) => c.text);

  it('counts every chip, hiding "既読" until something is read and keeping empty label chips', () => {
    expect(chipTexts({})).toEqual(['全 4', '未読 4', '対応必要 2', '要約候補 0', '未分類 1']);
    expect(chipTexts({ a: 'd1', c: '' })).toEqual(['全 4', '未読 2', '既読 2', '対応必要 2', '要約候補 0', '未分類 1']);
    expect(chipTexts({}, { a: '通常', b: '要約候補' })).toEqual(['全 4', '未読 4', '対応必要 1', '要約候補 1', '未分類 1']);
    // A mark of an item no longer listed counts for nothing.
    expect(chipTexts({ a: 'd1', gone: 'x' })).toEqual(['全 4', '未読 3', '既読 1', '対応必要 2', '要約候補 0', '未分類 1']);
  });

  it.each([
    [null, ['a', 'b', 'c', 'd']],
    [UNREAD, ['b', 'c']],
    [READ, ['a', 'd']],
    ['対応必要', ['b', 'c']],
    ['通常', ['a']],
    ['削除候補', ['d']],
    ['要約候補', []],
  ])('lists the items of filter %s in the list order, read marks and overrides applied', (filter, ids) => {
    // b's mark holds a date it no longer has: b is unread again.
    const lists = filterLists(items, { a: '通常', b: '対応必要' }, { a: 'd1', d: 'd4', b: 'old' });
    expect(filtered(lists, filter).map((i) => i.id)).toEqual(ids);
  });

  it('splits read from unread by the marks of each state, the label lists shared', () => {
    const labels = labelLists(items, {});
    const before = withReadMarks(labels, {});
    const after = withReadMarks(labels, { a: 'd1' });
    expect(filtered(before, UNREAD).map((i) => i.id)).toEqual(['a', 'b', 'c', 'd']);
    expect(filtered(after, READ).map((i) => i.id)).toEqual(['a']);
    expect(filtered(after, UNREAD).map((i) => i.id)).toEqual(['b', 'c', 'd']);
    expect(filtered(before, READ)).toEqual([]);
    expect(filtered(after, '対応必要')).toBe(filtered(before, '対応必要'));
  });

  it('without labels counts every item without an override as unsorted', () => {
    const plain = [item('x'), item('y'), item('z')];
    expect(chipsFor(filterLists(plain, { z: '対応必要' }, {}), { what: '予定', labels: [] }).map((c) => c.text)).toEqual(['全 3', '未分類 2']);
  });

  it('unreads an item whose date moved and prunes the stale mark on the next state', () => {
    let read = toggleRead({}, items[1]!).read;
    expect(read).toEqual({ b: 'd2' });
    const moved = [items[0]!, { ...items[1]!, date: 'd2b' }];
    expect(chipsFor(filterLists(moved, {}, read), { what: 'x', labels: [], showUnread: true })[1]!.text).toBe('未読 2');
    expect(pruneReadMarks(read, moved)).toEqual({});
    read = { a: 'd1' };
    expect(pruneReadMarks(read, moved)).toBeNull();
    expect(pruneReadMarks({ gone: 'x', a: 'd1' }, moved)).toEqual({ a: 'd1' });
  });

  it('records both directions of the read toggle', () => {
    const once = toggleRead({}, items[2]!);
    expect(once).toEqual({ read: { c: '' }, note: '既読にした: name c' });
    expect(toggleRead(once.read, items[2]!)).toEqual({ read: {}, note: '未読に戻した: name c' });
  });

  it.each([
    [0, null, 'タスクはありません。'],
    [3, null, 'タスクはありません。'],
    [3, UNREAD, '「未読」に該当するタスクはありません。'],
    [3, '対応必要', '「対応必要」に該当するタスクはありません。'],
  ])('empty text with %d items under %s', (n, filter, text) => expect(emptyText('タスク', n, filter)).toBe(text));
});

describe('labels and summaries', () => {
  it('sets a label back to plain when chosen again and deletes its group rule', () => {
    const it1 = item('a', { label: '対応必要', ruleKey: 'list A' });
    expect(toggledLabel(it1, '対応必要', {})).toBe('通常');
    expect(toggledLabel(it1, '対応必要', { a: '通常' })).toBe('対応必要');
    expect(labelRulesAfter({ 'list A': '対応必要', other: 'x' }, 'list A', '通常')).toEqual({ other: 'x' });
    expect(labelRulesAfter({}, 'list A', '対応必要')).toEqual({ 'list A': '対応必要' });
  });

  it('asks for a summary with the title, or the name without quotes when there is none', () => {
    expect(summaryPrompt('タスク', item('t1', { primary: 'Fix', title: 'say "hi"' }))).toBe(
      'タスク id t1（Fix / say "hi"）の詳細を取得し、日本語で3〜5行に要約して、./summaries.json に {"t1": {"summary": "...", "title": "say hi", "created_at": "<ISO8601>"}} の形でマージ保存してください（既存キーは保持、state.json は変更しない）。',
    );
    expect(summaryPrompt('ページ', item('p', { primary: 'The "Plan"' }))).toContain('（The "Plan"）の詳細');
    expect(summaryPrompt('ページ', item('p', { primary: 'The "Plan"' }))).toContain('"title": "The Plan"');
  });
});

describe('service text', () => {
  it.each([
    ['see https://a.example/x?y=1 now', [{ text: 'see ' }, { url: 'https://a.example/x?y=1' }, { text: ' now' }]],
    ['（http://a.b/c）', [{ text: '（' }, { url: 'http://a.b/c' }, { text: '）' }]],
    ['「https://a.b」と', [{ text: '「' }, { url: 'https://a.b' }, { text: '」と' }]],
    ['javascript:alert(1) file:///etc/passwd', [{ text: 'javascript:alert(1) file:///etc/passwd' }]],
  ])('links only http(s) in %s', (text, parts) => expect(linkParts(text)).toEqual(parts));

  it.each([
    ['https://app.example/t/1', 'https://app.example/t/1'],
    ['HTTP://x.example', 'HTTP://x.example'],
    ['javascript:alert(1)', null],
    [' javascript:alert(1)', null],
    ['data:text/html,<b>', null],
    ['mailto:a@b', null],
    ['not a url', null],
    [undefined, null],
  ])('item address %s opens as %s', (url, out) => expect(safeUrl(url)).toBe(out));

  it('shows a day as its local month and day and a bad date-time as nothing', () => {
    expect(reviewDate('2026-03-05')).toBe(new Date(2026, 2, 5).toLocaleDateString(undefined, { month: 'numeric', day: 'numeric' }));
    expect(reviewDate('2026-13-45')).toBe('2026-13-45');
    expect(reviewDate('not a date')).toBe('');
    expect(reviewDate('2026-03-05T10:07:00Z')).toContain(
      new Date('2026-03-05T10:07:00Z').toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' }).slice(0, 2),
    );
  });

  it('groups one author per day but always starts a group at the target', () => {
    const rows = commentRows([
      { author: 'A', at: '2026-03-05T10:00:00', text: '1' },
      { author: 'A', at: '2026-03-05T11:00:00', text: '2' },
      { author: 'A', at: '2026-03-05T12:00:00', text: '3', target: true },
      { author: 'A', at: '2026-03-05T12:30:00', text: '4', me: true },
      { author: 'A', at: '2026-03-06T09:00:00', text: '5', me: true },
      { text: 'undated' },
    ]);
    expect(rows.map((r) => r.grouped)).toEqual([false, true, false, false, false, false]);
    expect(rows.map((r) => r.divider !== null)).toEqual([true, false, false, false, true, false]);
  });
});

describe('stored sizes', () => {
  const store = (v: string | null) => ({ getItem: () => v, setItem: () => undefined });
  it.each([
    [null, 360, 240],
    ['abc', 360, 240],
    ['239', 360, 239],
    ['250', 250, 250],
    ['99', 360, 240],
    ['100', 360, 100],
  ])('stored %s reads as drawer %d and chat %d', (v, w, h) => {
    expect(readDrawerWidth(store(v))).toBe(w);
    expect(readChatHeight(store(v))).toBe(h);
  });
  it('holds a dragged drawer within 260..680', () => {
    expect(dragDrawerWidth(250, 0)).toBe(260);
    expect(dragDrawerWidth(600, 200)).toBe(680);
    expect(dragDrawerWidth(360, -50)).toBe(310);
  });
});
