// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { clickupCard, clickupItem, gmailCard, httpUrl, notionCard, notionItem, slackCard, slackItem } from './serviceItems';

describe('service item addresses', () => {
  it.each([
    ['https://app.clickup.com/t/1', 'https://app.clickup.com/t/1'],
    ['HTTP://example.com/x', 'HTTP://example.com/x'],
    ['javascript:alert(1)', undefined],
    [' javascript:alert(1)', undefined],
    ['data:text/html,<b>x</b>', undefined],
    ['//evil.example/', undefined],
    ['file:///etc/passwd', undefined],
    [42, undefined],
  ])('%s becomes a link only when http(s)', (url, want) => {
    expect(httpUrl(url)).toBe(want);
  });

  it('drops a javascript: address from every mapped item', () => {
    for (const item of [
      clickupItem({ id: '1', url: 'javascript:x' }),
      slackItem({ id: '1', url: 'javascript:x', avatar: 'javascript:y' }),
      notionItem({ id: '1', url: 'javascript:x' }),
    ]) {
      expect(item.primaryUrl).toBeUndefined();
      expect(item.avatar).toBeUndefined();
    }
  });
});

describe('mapping service items to list rows', () => {
  it('maps a ClickUp task', () => {
    const task = {
      id: 't1',
      name: 'レビュー',
      status: 'in progress',
      status_color: '#4194f6',
      priority: 'urgent',
      due: '2026-12-20',
      updated: '2026-12-15T10:00:00Z',
      parent: '親',
      list: 'Sprint',
      assignees: ['A', 'B'],
      source: '両方',
      reason: 'r',
      label: '対応候補',
      last_comment: 'gist',
      avatar: 'https://a/x.png',
      description: 'd',
      fields: [{ name: 'Size', value: 'L' }],
      url: 'https://app.clickup.com/t/t1',
    };
    expect(clickupItem(task)).toEqual({
      id: 't1',
      primary: 'レビュー',
      primaryUrl: 'https://app.clickup.com/t/t1',
      parentName: '親',
      listName: 'Sprint',
      snippet: 'gist',
      description: 'd',
      fields: [{ name: 'Size', value: 'L' }],
      meta: ['優先度: 緊急'],
      date: '2026-12-15T10:00:00Z',
      avatar: 'https://a/x.png',
      assignee: 'A, B',
      statusLabel: 'in progress',
      statusColor: '#4194f6',
      source: '両方',
      reason: 'r',
      label: '対応候補',
      ruleKey: 'Sprint',
    });
  });

  it.each([
    [{ priority: 'high' }, ['優先度: 高']],
    [{ priority: 'low' }, ['優先度: 低']],
    [{ priority: 'P0' }, ['優先度: P0']],
    [{ priority: null }, undefined],
  ])('ClickUp priority %j shows as %j', (t, meta) => {
    expect(clickupItem({ id: 'x', ...t }).meta).toEqual(meta);
  });

  it('dates a ClickUp task by its update, else its due date, else not at all', () => {
    expect(clickupItem({ id: 'a', due: '2026-12-20' }).date).toBe('2026-12-20');
    expect(clickupItem({ id: 'a' }).date).toBeUndefined();
    expect(clickupItem({ id: 'a', assignees: [] }).assignee).toBeUndefined();
  });

  it('fills placeholders and group keys for Slack and Notion', () => {
    expect(slackItem({ id: 'm', channel: '#general' })).toMatchObject({
      primary: '(送信者不明)',
      title: '(本文なし)',
      listName: '#general',
      ruleKey: '#general',
    });
    expect(slackItem({ id: 'm', sender: '山田' }).ruleKey).toBe('山田');
    expect(notionItem({ id: 'p', kind: 'database' })).toMatchObject({ primary: '(無題)', meta: ['データベース'], ruleKey: 'database' });
    expect(notionItem({ id: 'p', kind: 'page', parent: 'Wiki' })).toMatchObject({ meta: ['ページ'], ruleKey: 'Wiki', parentName: 'Wiki' });
  });
});

describe('service sidebar cards', () => {
  it('picks the ClickUp top task by label, then mention, then priority', () => {
    const tasks = [
      { name: 'a', label: '通常', priority: 'urgent', source: '担当' },
      { name: 'b', label: '対応候補', priority: 'low', source: '担当', status: 'open' },
      { name: 'c', label: '対応候補', priority: 'urgent', source: '担当', reason: 'urgent one' },
      { name: 'd', label: '対応候補', priority: 'low', source: 'メンション', last_comment: 'mentioned' },
    ];
    expect(clickupCard(tasks)).toEqual({ stat: { value: 4, unit: '件 (対応候補3)', tone: 'dim' }, notice: { label: '対応候補', text: 'mentioned' } });
    expect(clickupCard([{ name: 'x', label: '対応必要', status: 'open' }])).toEqual({
      stat: { value: 1, unit: '件 (要対応1)', tone: 'alert' },
      notice: { label: '要対応', tone: 'alert', text: 'x（open）' },
    });
    expect(clickupCard([{ name: 'x', source: 'メンション' }]).notice?.label).toBe('メンション');
    expect(clickupCard([])).toEqual({ stat: { value: 0, unit: '件', tone: 'dim' } });
  });

  it('shows the Notion count as updates and ranks without priority', () => {
    expect(notionCard([{ title: 'p', label: '通常' }, { label: '掘り起こし' }])).toEqual({
      stat: { value: 2, unit: '件の更新', tone: 'dim' },
      notice: { label: '掘り起こし', text: '(無題)' },
    });
  });

  it('writes the Slack channel with its own # after a second one', () => {
    const items = [
      { channel: 'random', unread: true, gist: 'x' },
      { channel: '#general', label: '対応必要', gist: '会議の件' },
    ];
    expect(slackCard(items, {})).toEqual({
      stat: { value: 1, unit: '未読', tone: 'alert' },
      notice: { label: '要対応', tone: 'alert', text: '##general 会議の件' },
    });
    expect(slackCard([{ sender: 'S' }], { unread: 0 })).toEqual({
      stat: { value: 0, unit: '未読', tone: 'ok' },
      notice: { label: '新着', tone: undefined, text: 'S' },
    });
  });

  it('shows the Gmail sender before the subject, with placeholders', () => {
    expect(gmailCard([{ from: 'A <a@x>', subject: '', unread: true }], undefined).notice).toEqual({
      label: '新着',
      tone: undefined,
      text: 'A <a@x>： (件名なし)',
    });
    expect(gmailCard([{ subject: 's' }], { unread: 3 })).toEqual({
      stat: { value: 3, unit: '未読', tone: 'alert' },
      notice: { label: '新着', tone: undefined, text: 's' },
    });
  });
});
