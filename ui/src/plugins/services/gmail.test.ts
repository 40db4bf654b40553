// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  bodyFetchPrompt,
  bulkConfirmText,
  bulkIds,
  bulkPrompt,
  chatPrompt,
  effectiveLabel,
  initialFilter,
  mailChips,
  mailsOf,
  rangeOf,
  senderAddress,
  senderName,
  summaryPrompt,
  withRange,
  type Mail,
} from './gmail';

const mail = (o: Partial<Mail>): Mail => ({ id: 'm', from: '', subject: '', snippet: '', body: '', date: '', unread: false, url: '', label: '', ...o });

describe('mail senders', () => {
  it.each([
    ['"山田 太郎" <Taro@Example.COM>', '山田 太郎', 'taro@example.com'],
    ['news@shop.example', 'news@shop.example', 'news@shop.example'],
    [' <only@x.jp> ', '(不明な送信者)', 'only@x.jp'],
    ['', '(不明な送信者)', ''],
  ])('%j', (from, name, address) => {
    expect(senderName(from)).toBe(name);
    expect(senderAddress(from)).toBe(address);
  });
});

describe('mail labels and chips', () => {
  const mails = [
    mail({ id: 'a', unread: true, label: '対応必要' }),
    mail({ id: 'b', unread: false, label: '既読候補' }),
    mail({ id: 'c', unread: true, label: '既読候補' }),
    mail({ id: 'd', unread: false, label: '削除候補' }),
    mail({ id: 'e', unread: false, label: 'bogus' }),
  ];

  it('counts a read candidate the user already read as ordinary', () => {
    expect(effectiveLabel(mails[1]!, {})).toBe('通常');
    expect(mailChips(mails, {}).map((c) => c.text)).toEqual(['全 5', '未読 2', '既読 3', '対応必要 1', '既読候補 1', '削除候補 1', '未分類 2']);
  });

  it('lets the user override the agent and hides empty label chips', () => {
    const over = { a: '通常', c: '削除候補' };
    expect(mailChips(mails, over, 40).map((c) => c.text)).toEqual(['全 40', '未読 2', '既読 3', '削除候補 2', '未分類 3']);
    expect(bulkIds(mails, over)).toEqual({ read: [], trash: ['c', 'd'] });
  });

  it('starts on unread only when there is an unread mail', () => {
    expect(initialFilter(mails)).toBe('__unread__');
    expect(initialFilter([mail({})])).toBe('');
  });

  it('reads items leniently from the state file', () => {
    expect(mailsOf({ report: { items: [{ id: 'x', unread: 'yes' }, 7] } })).toEqual([mail({ id: 'x' })]);
    expect(mailsOf(null)).toEqual([]);
  });
});

describe('mail prompts', () => {
  it('joins the bulk parts with 。', () => {
    expect(bulkPrompt(['a', 'b'], ['c'])).toBe(
      '次の id のメールを既読にする: a, b。次の id のメールを Gmail のゴミ箱に移動 (trash) する: c。完了後、一覧を取得し直して state.json を更新してください。',
    );
    expect(bulkPrompt([], ['c'])).toBe('次の id のメールを Gmail のゴミ箱に移動 (trash) する: c。完了後、一覧を取得し直して state.json を更新してください。');
    expect(bulkConfirmText(2, 1)).toBe('既読 2 件・削除 1 件をまとめて対応しますか？\n（既読候補は既読化、削除候補はゴミ箱へ移動します）');
  });

  it('types the body, summary and chat prompts as written', () => {
    expect(bodyFetchPrompt(['a', 'b'])).toBe(
      '次の id のメールの本文を Gmail MCP で取得し、引用返信・署名・定型フッターを省いてプレーンテキスト~2000字に整形し、./bodies.json を読み (無ければ {}) その id キーにマージ保存してください（形式 {"<id>":"本文..."}、既存キーは保持、state.json は変更しない）。id: a, b',
    );
    const m = mail({ id: 'x1', subject: 'Re: "見積"', from: 'A <a@x>' });
    expect(summaryPrompt(m)).toBe(
      'メール id x1（件名: Re: "見積"）の全文を Gmail から取得し、日本語で3〜5行に要約して、summaries.json に {"x1": {"summary": "...", "subject": "Re: 見積", "created_at": "<ISO8601>"}} の形でマージ保存してください（既存キーは保持、state.json は変更しない）。',
    );
    expect(chatPrompt(m, '期限は？').split('\n')).toEqual([
      'メール id x1（件名: Re: "見積" / 送信者: A <a@x>）についての質問です:',
      '「期限は？」',
      expect.stringMatching(
        /^必要なら Gmail MCP で本文を取得し、.*その "x1" 配列の末尾に \{"role":"assistant","text":"\.\.\."\} を追記してマージ保存してください（既存メッセージ・他キーは保持）。state\.json は変更しないでください。$/,
      ),
    ]);
  });
});

describe('mail range bar', () => {
  it('reads days and maximum with their defaults', () => {
    expect(rangeOf({ query: 'in:inbox newer_than:7d', max: 100 })).toEqual({ days: 7, max: 100 });
    expect(rangeOf({ query: 'is:unread' })).toEqual({ days: 2, max: 50 });
    expect(rangeOf(null)).toEqual({ days: 2, max: 50 });
  });

  it('replaces the whole query, keeps other keys and never invents connected', () => {
    expect(withRange({ query: 'is:unread newer_than:2d', max: 50, token_hint: 'x' }, 14, 200)).toEqual({ query: 'newer_than:14d', max: 200, token_hint: 'x' });
    expect(withRange({ connected: false, query: '', max: 50 }, 1, 25)).toEqual({ connected: false, query: 'newer_than:1d', max: 25 });
  });
});
