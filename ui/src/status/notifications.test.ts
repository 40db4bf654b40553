import { describe, expect, it, vi } from 'vitest';
import type { SessionStatus, StatusEvent } from '../ipc';
import type { SessionRecord } from '../store';
import { pluginIdOfPath } from '../common/pluginPaths';
import { decideNotices, noticeSnippet, notifyNative, type NoticeContext } from './notifications';
import { sessionRecord } from '../common/sessionFixture';

const rec = (id: string, extra: Partial<SessionRecord> = {}) => sessionRecord(id, { label: `L${id}`, ...extra });

const T0 = 1_700_000_000_000;

function ctx(status: SessionStatus, over: Partial<Omit<NoticeContext, 'event'>> & { event?: Partial<StatusEvent> } = {}): NoticeContext {
  const { event, ...rest } = over;
  return {
    event: {
      id: 'a',
      status,
      exitCode: null,
      approvalTool: null,
      inputOrigin: null,
      usesCic: null,
      cicTabId: null,
      lastCicAtMs: null,
      tokens: null,
      contextPct: null,
      ...event,
    },
    previousStatus: 'running',
    sessions: [rec('a'), rec('p')],
    teamOf: {},
    lastInputs: {},
    windowFocused: false,
    lastBackground: new Map(),
    now: T0,
    isPluginFolder: (cwd) => pluginIdOfPath(cwd) !== null,
    ...rest,
  };
}

const DELEGATION_BODY = 'Laが承認待ち。親で判断するか、このセッションを開いて対応してください。';

describe('notification rules', () => {
  const cases: Array<[string, NoticeContext, Array<[string, string]>]> = [
    ['finished while focused', ctx('awaiting-input', { windowFocused: true }), []],
    ['finished in the background', ctx('awaiting-input'), [['La — 指示待ち', '作業が完了しました']]],
    ['finished from starting', ctx('awaiting-input', { previousStatus: 'starting' }), [['La — 指示待ち', '作業が完了しました']]],
    ['input to approval raises no background notice', ctx('awaiting-approval', { previousStatus: 'awaiting-input', event: { inputOrigin: 'human' } }), []],
    [
      'human approval in the background',
      ctx('awaiting-approval', { event: { inputOrigin: 'human' }, lastInputs: { a: 'rm -rf x' } }),
      [['La — あなたの指示の承認待ち', '「rm -rf x」の承認待ち']],
    ],
    [
      'agent approval while focused, no parent',
      ctx('awaiting-approval', { windowFocused: true, event: { inputOrigin: 'agent' } }),
      [['La — 権限移譲', DELEGATION_BODY]],
    ],
    [
      'team child approval goes to the parent, with the tool',
      ctx('awaiting-approval', { windowFocused: true, teamOf: { a: 'p' }, event: { approvalTool: 'Bash' } }),
      [['Lpへ権限移譲', 'Laが承認待ち (Bash)。親で判断するか、このセッションを開いて対応してください。']],
    ],
    [
      'spawnedBy names the parent when there is no team',
      ctx('awaiting-approval', { windowFocused: true, sessions: [rec('a', { spawnedBy: 'p' }), rec('p')] }),
      [['Lpへ権限移譲', DELEGATION_BODY]],
    ],
    ['a parent not in the store is not named', ctx('awaiting-approval', { windowFocused: true, teamOf: { a: 'gone' } }), [['La — 権限移譲', DELEGATION_BODY]]],
    [
      'both notices from one event',
      ctx('awaiting-approval', { event: { inputOrigin: 'agent' } }),
      [
        ['La — 権限移譲', DELEGATION_BODY],
        ['La — 親判断待ち', '承認を待っています'],
      ],
    ],
    ['still approving raises nothing', ctx('awaiting-approval', { previousStatus: 'awaiting-approval', windowFocused: true }), []],
    [
      'plugin session: delegation only',
      ctx('awaiting-approval', { sessions: [rec('a', { cwd: '/home/u/korvane/plugins/gmail' })] }),
      [['La — 権限移譲', DELEGATION_BODY]],
    ],
    ['plugin session finishing in the background', ctx('awaiting-input', { sessions: [rec('a', { cwd: '/home/u/korvane/plugins/gmail/' })] }), []],
    ['unknown session', ctx('awaiting-approval', { sessions: [] }), []],
  ];
  it.each(cases)('%s', (_name, c, expected) => {
    expect(decideNotices(c).map((n) => [n.title, n.body])).toEqual(expected);
  });

  it('throttles the background notice per session for 30 s', () => {
    const lastBackground = new Map<string, number>();
    const at = (now: number, id = 'a') => decideNotices(ctx('awaiting-input', { now, lastBackground, event: { id } })).length;
    expect(at(T0)).toBe(1);
    expect(at(T0 + 20_000)).toBe(0);
    expect(at(T0 + 20_000, 'p')).toBe(1);
    expect(at(T0 + 31_000)).toBe(1);
    expect(at(T0 + 50_000)).toBe(0);
  });
});

describe('snippet', () => {
  it.each([
    ['a sentence of 25 characters', 'これは二十五文字ある長い入力の文章ですよね本当に', 'これは二十五文字ある…'],
    ['escape sequences and controls', '\x1b[?2004h\x1b[31mfix\x1b[0m\x1b]0;title\x07 bug\r\n', 'fix bug'],
    ['fragments left at the start', '[12;3H[?25hOAdone', 'done'],
    ['SS3 and lone ESC', '\x1bOAup\x1bx', 'up'],
    ['ten characters stay whole', '0123456789', '0123456789'],
    ['emoji count as one', '😀😀😀😀😀😀😀😀😀😀😀', '😀😀😀😀😀😀😀😀😀😀…'],
  ])('%s', (_name, raw, expected) => {
    expect(noticeSnippet(raw)).toBe(expected);
  });

  it('the finished body quotes the first ten code points', () => {
    const c = ctx('awaiting-input', { lastInputs: { a: 'abcdefghijklmnopqrstuvwxy' } });
    expect(decideNotices(c)[0]?.body).toBe('「abcdefghij…」の作業が終わりました！');
  });
});

describe('notifyNative', () => {
  it('prints a failure instead of throwing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(notifyNative('t', 'b')).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('[korvane notify] failed:', expect.any(Error));
  });
});
