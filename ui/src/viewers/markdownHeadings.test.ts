// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { HeadingIndex, Slugger, headingsOf, slugOf, titleText } from './markdownHeadings';
import { splitDocument } from './markdownSections';

describe('heading ids', () => {
  it('gives the ids GitHub gives', () => {
    const cases: Array<[string, string]> = [
      ['Getting Started', 'getting-started'],
      ['What’s new in 2.0?', 'whats-new-in-20'],
      ['snake_case and kebab-case', 'snake_case-and-kebab-case'],
      ['日本語の見出し', '日本語の見出し'],
      ['Q&A: Why -- and how?', 'qa-why----and-how'],
      ['**Bold** and `code` and [a link](https://e.x/)', 'bold-and-code-and-a-link'],
    ];
    for (const [source, id] of cases) expect(slugOf(titleText(source)), source).toBe(id);
  });

  it('numbers repeated titles, also against a title that looks numbered', () => {
    const s = new Slugger();
    expect(['Notes', 'Notes', 'Notes-1', 'Notes'].map((t) => s.slug(t))).toEqual(['notes', 'notes-1', 'notes-1-1', 'notes-2']);
  });

  it('finds ATX and setext headings outside fenced code, by line', () => {
    const text = ['# One #', 'text', '```', '# code', '```', 'Two', '===', '', '---', '#not', '###### Six'].join('\n');
    expect(headingsOf(text)).toEqual([
      { line: 1, title: 'One' },
      { line: 6, title: 'Two' },
      { line: 11, title: 'Six' },
    ]);
  });

  it("numbers repeats across sections and knows each id's section", () => {
    const text = '# Intro\n## Setup\n# Usage\n## Setup\n# Setup';
    const { sections, startLines } = splitDocument(text);
    expect(sections).toEqual(['# Intro', '## Setup', '# Usage', '## Setup', '# Setup']);
    const index = new HeadingIndex(text, [1, 3, 5]);
    // Asked out of order, as a link to a far heading is followed before the sections between.
    expect(index.sectionOf('setup-1')).toBe(1);
    expect(index.sectionOf('setup-2')).toBe(2);
    expect(index.sectionOf('nowhere')).toBeUndefined();
    expect([0, 1, 2].map((i) => [...index.idsOf(i).entries()])).toEqual([
      [
        [1, 'intro'],
        [2, 'setup'],
      ],
      [
        [1, 'usage'],
        [2, 'setup-1'],
      ],
      [[1, 'setup-2']],
    ]);
    expect(startLines).toEqual([1, 2, 3, 4, 5]);
    const split = new HeadingIndex(text, startLines);
    expect(split.idsOf(1)).toEqual(new Map([[1, 'setup']]));
    expect([0, 1, 2, 3, 4].map((i) => [...split.idsOf(i).values()])).toEqual([['intro'], ['setup'], ['usage'], ['setup-1'], ['setup-2']]);
  });
});
