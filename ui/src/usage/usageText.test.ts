// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { shownError } from '../ipc';
import { UNREADABLE_USAGE, ageText, parseSummary, pctColor, printable, usageView } from './usageText';

describe('usage readings', () => {
  it('splits a summary into sections, or gives up on any piece off the pattern', () => {
    expect(parseSummary('セッション 12% あと 3時間 10分 · 週 40%')).toEqual([
      { label: 'セッション', pct: 12, left: '3時間 10分' },
      { label: '週', pct: 40, left: null },
    ]);
    for (const bad of ['', '取得失敗', 'セッション 12.5%', 'セッション 12% · ', '週 40% あと']) expect(parseSummary(bad)).toBeNull();
  });

  it('colours by threshold: 60 safe, 61 warn, 85 danger', () => {
    expect([0, 60, 61, 84, 85, 100].map(pctColor)).toEqual([
      'var(--c-pct-safe)',
      'var(--c-pct-safe)',
      'var(--c-pct-warn)',
      'var(--c-pct-warn)',
      'var(--c-pct-danger)',
      'var(--c-pct-danger)',
    ]);
  });

  it('tells the age in seconds, then whole minutes past the hour, never negative', () => {
    const now = 10_000_000;
    expect([now + 5000, now - 59_999, now - 60_000, now - 3_700_000].map((at) => ageText(at, now))).toEqual(['0秒前', '59秒前', '1分前', '61分前']);
  });

  it('shows figures only when the summary parses; anything else is the failure state', () => {
    const figures = (summary: string) => ({ kind: 'figures', parts: parseSummary(summary) });
    const failure = (message: string, raw?: string) => (raw === undefined ? { kind: 'failure', message } : { kind: 'failure', message, raw });
    const cases: Array<[string, boolean, object]> = [
      ['セッション 12% あと 3時間 · 週 40%', true, figures('セッション 12% あと 3時間 · 週 40%')],
      ['セッション 100% · 週 0%', true, figures('セッション 100% · 週 0%')],
      // Readings no limit can have: the screen showed "250% used", "-3% used" or "1e309% used".
      ['セッション 250% · 週 40%', true, failure(UNREADABLE_USAGE)],
      ['-3% used', true, failure(UNREADABLE_USAGE)],
      ['1e309% used', true, failure(UNREADABLE_USAGE)],
      ['\u001b[/usage', true, failure(UNREADABLE_USAGE)],
      ['^[/usage', true, failure(UNREADABLE_USAGE)],
      ['> /usage', true, failure(UNREADABLE_USAGE)],
      ['', true, failure(UNREADABLE_USAGE)],
      ['利用状況なし', true, failure('利用状況なし')],
      ['利用状況なし ^[', true, failure(UNREADABLE_USAGE)],
      [
        "利用状況取得エラー: spawn: Unable to spawn claude because it doesn't exist on the filesystem and was not found in PATH",
        false,
        failure(
          `利用状況取得エラー: ${shownError("spawn: Unable to spawn claude because it doesn't exist on the filesystem and was not found in PATH").text}`,
          "利用状況取得エラー: spawn: Unable to spawn claude because it doesn't exist on the filesystem and was not found in PATH",
        ),
      ],
      ['利用状況取得エラー: PTY closed', false, failure(`利用状況取得エラー: ${shownError('PTY closed').text}`, '利用状況取得エラー: PTY closed')],
      ['利用状況取得エラー:\u001b[31m no\u0007 PATH\n', false, failure(`利用状況取得エラー: ${shownError('no PATH').text}`, '利用状況取得エラー: no PATH')],
      ['セッション 12% · 週 40%', false, failure('セッション 12% · 週 40%')],
      ['PTY closed', false, failure(shownError('PTY closed').text, 'PTY closed')],
      ['\u001b[2J', false, failure('利用状況取得エラー')],
    ];
    for (const [summary, ok, want] of cases) expect(usageView({ summary, ok }), JSON.stringify(summary)).toEqual(want);
    expect(printable('a\u001b[1mb\r\nc\u009b', true)).toBe('ab\nc');
  });
});
