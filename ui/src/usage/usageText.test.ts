import { describe, expect, it } from 'vitest';
import { ageText, parseSummary, pctColor } from './usageText';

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
      'var(--c-pct-safe)', 'var(--c-pct-safe)', 'var(--c-pct-warn)', 'var(--c-pct-warn)', 'var(--c-pct-danger)', 'var(--c-pct-danger)',
    ]);
  });

  it('tells the age in seconds, then whole minutes past the hour, never negative', () => {
    const now = 10_000_000;
    expect([now + 5000, now - 59_999, now - 60_000, now - 3_700_000].map((at) => ageText(at, now))).toEqual(['0秒前', '59秒前', '1分前', '61分前']);
  });
});
