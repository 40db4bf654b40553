// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { PLUGIN_VIEW_MODES, asViewMode, parsePluginSplit } from './viewModes';

describe('plugin view modes', () => {
  it('reads the stored terminal share, falling back to 0.35 outside [0.15, 0.85]', () => {
    const cases: Array<[string | null, number]> = [
      [null, 0.35],
      ['', 0.35],
      ['x', 0.35],
      ['NaN', 0.35],
      ['Infinity', 0.35],
      ['0.1', 0.35],
      ['0.9', 0.35],
      ['0.15', 0.15],
      ['0.85', 0.85],
      ['0.5', 0.5],
    ];
    for (const [text, want] of cases) expect([text, parsePluginSplit(text)]).toEqual([text, want]);
  });

  it('cycles through all four modes and treats anything unknown as the view alone', () => {
    let m = asViewMode(undefined);
    const seen = [m];
    for (let i = 0; i < 4; i++) seen.push((m = PLUGIN_VIEW_MODES[m].next));
    expect(seen).toEqual(['ui', 'split-right', 'split-bottom', 'term', 'ui']);
    expect(asViewMode('split')).toBe('ui');
    expect(asViewMode('toString')).toBe('ui');
  });
});
