// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { SectionHeights, anchorAt, estimatedHeight, sectionRange, splitSections, topOf } from './markdownSections';

describe('sections of a large document', () => {
  it('cuts at headings outside fenced code and shares reference definitions', () => {
    const doc = [
      'intro',
      '# A',
      'see [x][r]',
      '```',
      '# not a heading',
      '```',
      '## B',
      '~~~~',
      '# still code',
      '~~~',
      '~~~~',
      '### C',
      '[r]: https://e.x/',
    ].join('\n');
    const shared = '\n\n[r]: https://e.x/\n';
    expect(splitSections(doc)).toEqual([
      'intro' + shared,
      ['# A', 'see [x][r]', '```', '# not a heading', '```'].join('\n') + shared,
      ['## B', '~~~~', '# still code', '~~~', '~~~~'].join('\n') + shared,
      ['### C', '[r]: https://e.x/'].join('\n') + shared,
    ]);
  });

  it('keeps a document without headings whole', () => {
    expect(splitSections('a\nb')).toEqual(['a\nb']);
  });
});

describe('sections near the visible part', () => {
  // Five sections of 100 px each, the second measured at 300 px.
  const sections = ['a', 'b', 'c', 'd', 'e'];
  const heights = new SectionHeights();
  for (let i = 0; i < 5; i++) heights.set(i, sections[i]!, i === 1 ? 300 : 100);
  const all = heights.all(sections);

  it('adds up measured heights, and estimates a section whose text changed since', () => {
    expect([...all]).toEqual([0, 100, 400, 500, 600, 700]);
    const changed = ['a', 'b\nb', 'c', 'd', 'e'];
    expect(topOf(heights.all(changed), 2)).toBe(100 + estimatedHeight('b\nb'));
    expect(heights.set(0, 'a', 100)).toBe(false);
  });

  it.each([
    // top, view height, margin → [from, to)
    [0, 50, 0, [0, 1]],
    [150, 50, 0, [1, 2]],
    [150, 300, 0, [1, 3]],
    [450, 10, 100, [1, 4]],
    [650, 500, 0, [4, 5]],
    // Past the end (a view taller than what is left): the last section still.
    [5000, 100, 0, [4, 5]],
    [-200, 100, 50, [0, 1]],
  ] as const)('a view from %d, %d high, margin %d, lays out %j', (top, height, margin, want) => {
    expect(sectionRange(all, top, height, margin)).toEqual(want);
  });

  it('anchors on the section at the top of the view', () => {
    expect(anchorAt(all, 0)).toEqual({ index: 0, offset: 0 });
    expect(anchorAt(all, 450)).toEqual({ index: 2, offset: 50 });
    expect(anchorAt(all, 9999)).toEqual({ index: 4, offset: 9999 - 600 });
    expect(sectionRange(new Float64Array([0]), 0, 100, 0)).toEqual([0, 0]);
  });
});
