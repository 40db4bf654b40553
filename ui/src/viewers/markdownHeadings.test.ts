import { describe, expect, it } from 'vitest';
import { Slugger, documentHeadings, headingsOf, slugOf, titleText } from './markdownHeadings';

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

  it('numbers repeats across sections and knows each id\'s section', () => {
    const { ids, sectionOf } = documentHeadings(['# Intro\n## Setup', '# Usage\n## Setup', '# Setup']);
    expect(ids.map((m) => [...m.entries()])).toEqual([
      [[1, 'intro'], [2, 'setup']],
      [[1, 'usage'], [2, 'setup-1']],
      [[1, 'setup-2']],
    ]);
    expect(sectionOf.get('setup-1')).toBe(1);
    expect(sectionOf.get('setup-2')).toBe(2);
  });
});
