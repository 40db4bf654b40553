// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { Schema, type Node } from '@milkdown/kit/prose/model';
import { EditorState, TextSelection } from '@milkdown/kit/prose/state';
import { caretBlocks } from './caretBlock';
import { HeadingIds } from './headingIds';
import { changedRanges, touchedBlocks } from './listOrder';
import { findInDoc } from './noteFind';
import { headingLines, partChanges, partText, plainHeading, splitMarkdown, type SavedPart } from './noteParts';
import { typedText } from './typedText';

const schema = new Schema({
  nodes: {
    doc: { content: 'block+' },
    paragraph: { group: 'block', content: 'text*' },
    heading: { group: 'block', content: 'text*', attrs: { id: { default: '' } } },
    blockquote: { group: 'block', content: 'block+' },
    text: {},
  },
});
const p = (t = '') => schema.node('paragraph', null, t ? [schema.text(t)] : []);
const h = (t: string, id = '') => schema.node('heading', { id }, t ? [schema.text(t)] : []);
const quote = (...c: Node[]) => schema.node('blockquote', null, c);
const doc = (...c: Node[]) => schema.node('doc', null, c);
const ids = (d: Node) => {
  const out: string[] = [];
  d.descendants((n) => {
    if (n.type.name === 'heading') out.push(n.attrs.id as string);
  });
  return out;
};
const headingIds = () => new HeadingIds(schema.nodes.heading!, (n) => n.textContent.trim().toLowerCase().replace(/\s+/g, '-'));

describe('the parts a save sends', () => {
  // The back end splices UTF-8 bytes: a range counted in UTF-16 units would cut the file wrong
  // after the first character outside ASCII.
  it('gives the changed parts as byte ranges of the saved text and marks what it gave as saved', () => {
    const parts: SavedPart[] = ['# 見出し 😀\n\n', 'plain\n\n', '本文\n\n', 'end\n'].map((t) => ({ text: t, saved: t, savedBytes: null }));
    const file = () => new TextEncoder().encode(parts.map((q) => q.saved).join(''));
    parts[1]!.text = 'plain, edited\n\n';
    parts[3]!.text = 'おわり\n';
    const change = partChanges(parts);
    const bytes = file();
    const cut = (from: number, to: number) => new TextDecoder().decode(bytes.subarray(from, to));
    expect(change.edits.map((e) => [cut(e.from, e.to), e.text])).toEqual([
      ['plain\n\n', 'plain, edited\n\n'],
      ['end\n', 'おわり\n'],
    ]);
    // An edit after the changes were taken stays unsaved.
    parts[3]!.text = 'おわり!\n';
    change.saved();
    expect(partChanges(parts).edits).toEqual([
      {
        from: new TextEncoder().encode(
          parts
            .slice(0, 3)
            .map((q) => q.text)
            .join(''),
        ).length,
        to: file().length,
        text: 'おわり!\n',
      },
    ]);
    expect(partChanges(parts.slice(0, 3)).edits).toEqual([]);
  });
});

describe('cutting a long note into parts', () => {
  const block = (i: number) => `## Part ${i}\n\nSome text of part ${i}.\n\n`;
  const long = Array.from({ length: 40 }, (_, i) => block(i)).join('');

  it('cuts only between blocks, and the parts put together are the text', () => {
    const parts = splitMarkdown(long, 100, 60);
    expect(parts.length).toBeGreaterThan(5);
    expect(parts.join('')).toBe(long);
    for (const part of parts.slice(1)) expect(part).toMatch(/^(## |Some )/);
    for (const part of parts.slice(0, -1)) expect(part).toMatch(/[^\n]\n\n$/);
    expect(splitMarkdown('short\n\ntext\n', 100, 60)).toEqual(['short\n\ntext\n']);
  });

  it('never cuts where the two sides would read differently alone', () => {
    const F = 'x'.repeat(120);
    const rows: Array<[string, string, string[]]> = [
      [
        'a fenced code block with an empty line',
        `${F}\n\n\`\`\`js\nconst a = 1;\n\nconst b = 2;\n\`\`\`\n\nafter\n`,
        [`${F}\n\n`, '```js\nconst a = 1;\n\nconst b = 2;\n```\n\n', 'after\n'],
      ],
      ['a tilde fence', `${F}\n\n~~~\none\n\ntwo\n~~~\n`, [`${F}\n\n`, '~~~\none\n\ntwo\n~~~\n']],
      ['a math block', `${F}\n\n$$\na\n\nb\n$$\n`, [`${F}\n\n`, '$$\na\n\nb\n$$\n']],
      ['a loose list', `- ${F}\n\n- second\n\n- third\n`, []],
      ['a loose ordered list', `1. ${F}\n\n2. second\n`, []],
      ['indented content', `- ${F}\n\n    more of the item\n`, []],
      ['two empty lines', `${F}\n\n\nnext\n`, []],
      ['a link definition', `[x][ref] ${F}\n\nnext\n\n[ref]: https://example.com\n`, []],
      ['an HTML comment', `<!--\n${F}\n\nstill the comment -->\n\nnext\n`, []],
    ];
    for (const [what, text, want] of rows) expect(splitMarkdown(text, 50, 1), what).toEqual(want.length ? want : [text]);
  });
});

describe('the text of the parts', () => {
  it('gives an edited part the one empty line the cut left, and nothing for a part emptied', () => {
    const rows: Array<[string, boolean, string]> = [
      ['a\n', false, 'a\n\n'],
      ['a', false, 'a\n\n'],
      ['a\n\n\n', false, 'a\n\n'],
      ['\n', false, ''],
      ['a\n', true, 'a\n'],
      ['', true, ''],
    ];
    for (const [md, last, want] of rows) expect(partText(md, last), JSON.stringify([md, last])).toBe(want);
  });

  it('reads the headings alone, outside fenced code, underlined ones with their line', () => {
    const text = '# One\n\ntext\n\n```\n# not a heading\n```\n\nTwo\n===\n\n- item\n---\n\n> quote\n---\n\n###### Six\n#no\n';
    expect(headingLines(text)).toEqual(['# One', 'Two\n===', '###### Six']);
  });

  it('takes the text of a heading without inline Markdown as it reads, and leaves the others to the parser', () => {
    const rows: Array<[string, string | null]> = [
      ['## 節 12', '節 12'],
      ['#   spaced   ', 'spaced'],
      ['### closed ###', 'closed'],
      ['## C# and F#', 'C# and F#'],
      ['#', ''],
      ['Under\n---', 'Under'],
      ['## **bold**', null],
      ['## a [link](#x)', null],
      ['## `code`', null],
      ['## a\\#b', null],
      ['## a &amp; b', null],
    ];
    for (const [source, want] of rows) expect(plainHeading(source), source).toBe(want);
  });
});

describe('searching the note', () => {
  it('finds the query in any case after a place, within one text block, and nothing past the end', () => {
    const d = doc(p('Alpha beta'), quote(p('gamma BETA')), h('beta'));
    expect(findInDoc(d, 'beta', 0)).toEqual([7, 11]);
    expect(findInDoc(d, 'beta', 8)).toEqual([20, 24]);
    expect(findInDoc(d, 'beta', 21)).toEqual([27, 31]);
    expect(findInDoc(d, 'beta', 28)).toBeNull();
    expect(findInDoc(d, 'betagamma', 0)).toBeNull();
  });
});

describe('heading anchors', () => {
  it('numbers repeated headings across the note, nested ones included, and skips empty ones', () => {
    const state = EditorState.create({ doc: doc(h('Intro'), p('x'), h(''), quote(h('Intro')), h('Intro'), h('Other')) });
    const tr = headingIds().steps(state)!;
    expect(ids(tr.doc)).toEqual(['intro', '', 'intro-#2', 'intro-#3', 'other']);
    expect(tr.getMeta('addToHistory')).toBe(false);
    expect(headingIds().steps(state.apply(tr))).toBeNull();
  });

  it('gives the headings of a part the numbers that follow the parts before it', () => {
    const counter = headingIds();
    const before = doc(h('Intro', 'intro'), quote(h('Intro', 'intro-#2')));
    const part = EditorState.create({ doc: doc(h('Intro'), h('New')) });
    const tr = counter.steps(part, counter.counts(before))!;
    expect(ids(tr.doc)).toEqual(['intro-#3', 'new']);
    expect(counter.steps(part.apply(tr), counter.counts(before))).toBeNull();
  });

  it('renumbers the later repeats when an earlier heading changes its text', () => {
    const first = EditorState.create({ doc: doc(h('A', 'a'), p('x'), h('A', 'a-#2')) });
    const edited = first.apply(first.tr.insertText('B', 1, 2));
    expect(ids(headingIds().steps(edited)!.doc)).toEqual(['b', 'a']);
  });
});

describe('the blocks a change touched', () => {
  it('maps earlier changes through later ones and finds the top-level blocks they fall in', () => {
    const start = doc(p('one'), p('two'), p('three'), p('four'));
    const state = EditorState.create({ doc: start });
    // An insertion in "two", then the first block removed: the range moves back with it.
    const tr1 = state.tr.insertText('X', 7);
    const tr2 = state.apply(tr1).tr.delete(0, 5);
    const ranges = changedRanges([tr1, tr2]);
    const final = tr2.doc;
    const texts = touchedBlocks(final, ranges).map((b) => b.node.textContent);
    expect(texts).toContain('tXwo');
    expect(texts).not.toContain('four');
    expect(touchedBlocks(final, [])).toEqual([]);
  });
});

describe('the block of the caret', () => {
  it('is the top-level block holding each end of the selection, once', () => {
    const d = doc(p('ab'), quote(p('cd')), p('ef'));
    expect(caretBlocks(d, [1, 2])).toEqual([[0, 4]]);
    expect(caretBlocks(d, [1, 6])).toEqual([
      [0, 4],
      [4, 10],
    ]);
    expect(caretBlocks(d, [d.content.size])).toEqual([]);
    const state = EditorState.create({ doc: d, selection: TextSelection.create(d, 12) });
    expect(caretBlocks(d, [state.selection.from])).toEqual([[10, 14]]);
  });
});

describe('typed characters', () => {
  it('takes plain characters and leaves shortcuts, line breaks and composition to others', () => {
    const key = (charCode: number, more: Partial<KeyboardEvent> = {}) => ({
      charCode,
      ctrlKey: false,
      metaKey: false,
      altKey: false,
      isComposing: false,
      ...more,
    });
    expect(typedText(key(120))).toBe('x');
    expect(typedText(key(0x3042))).toBe('あ');
    expect(typedText(key(64, { ctrlKey: true, altKey: true }))).toBe('@');
    expect(typedText(key(0))).toBeNull();
    expect(typedText(key(13))).toBeNull();
    expect(typedText(key(120, { ctrlKey: true }))).toBeNull();
    expect(typedText(key(120, { metaKey: true }))).toBeNull();
    expect(typedText(key(120, { isComposing: true }))).toBeNull();
  });
});
