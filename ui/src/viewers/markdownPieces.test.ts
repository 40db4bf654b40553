// @vitest-environment node
import type { Element, Root, RootContent } from 'hast';
import { describe, expect, it } from 'vitest';
import { PIECE_MAX, TABLE_ROWS, opensTable, plainChunks, rowCells, splitPieces, type Piece } from './markdownPieces';
import { parseMarkdown } from './markdownTree';

// A tree as a short text of its elements and words, a table's rows one by one, so that a
// document drawn in pieces can be set beside the same document drawn whole.
function shape(nodes: RootContent[], part?: Piece['table']): string {
  return nodes
    .map((n) => {
      if (n.type === 'text') return n.value.trim() ? n.value : '';
      if (n.type !== 'element') return '';
      if (n.tagName === 'table') return tableShape(n, part);
      const attrs = ['href', 'src', 'start'].map((k) => (n.properties[k] !== undefined ? ` ${k}=${String(n.properties[k])}` : '')).join('');
      return `<${n.tagName}${attrs}>${shape(n.children)}</${n.tagName}>`;
    })
    .join('');
}

function tableShape(table: Element, part?: Piece['table']): string {
  const rows: string[] = [];
  const walk = (e: Element, head: boolean) => {
    for (const c of e.children) {
      if (c.type !== 'element') continue;
      if (c.tagName === 'tr') rows.push(`${head ? 'H' : 'R'}(${shape(c.children)})`);
      else walk(c, head || c.tagName === 'thead');
    }
  };
  walk(table, false);
  // A part after the first adds rows to the table before it.
  const body = rows.filter((r) => r.startsWith('R')).join('');
  return part && !part.first ? body : `<table>${rows.filter((r) => r.startsWith('H')).join('')}${body}`;
}

const whole = (text: string) => shape(parseMarkdown(text, '/d').children);
const inPieces = (pieces: Piece[]) =>
  pieces.map((p) => (p.kind === 'plain' ? `PLAIN(${p.text})` : shape(parseMarkdown(p.text, '/d').children, p.table))).join('');

const row = (i: number) => `| ${i} | *${i}* | [l](x/${i}) |`;
const table = (rows: number) => ['| a | b | c |', '|---|:-:|---|', ...Array.from({ length: rows }, (_, i) => row(i))].join('\n');

describe('a document in pieces', () => {
  it('draws a long document in pieces as it is drawn whole', () => {
    const filler = (i: number) => `Paragraph ${i} with *some* words and a [ref][r].\n\n`;
    const doc = [
      'Intro.\n\n',
      ...Array.from({ length: 150 }, (_, i) => filler(i)),
      '```\ncode\n\n\nstill code\n```\n\n',
      '<!-- a comment\n\nthat goes on\n\n-->\n\n',
      ...Array.from({ length: 150 }, (_, i) => `- item ${i}\n\n`),
      '3. three\n4. four\n\n',
      table(450),
      '\n> after the table\n\n',
      ...Array.from({ length: 150 }, (_, i) => filler(i + 200)),
      '[r]: https://e.x/\n',
    ].join('');
    const pieces = splitPieces(doc);
    expect(pieces.length).toBeGreaterThan(5);
    expect(pieces.every((p) => p.kind !== 'plain' && p.text.length <= PIECE_MAX + 100)).toBe(true);
    const parts = pieces.filter((p) => p.kind === 'table');
    expect(parts.length).toBe(Math.ceil(450 / TABLE_ROWS));
    expect(parts.map((p) => p.table!.first)).toEqual([true, ...Array(parts.length - 1).fill(false)]);
    expect(inPieces(pieces)).toBe(whole(doc));
  });

  it('keeps a short document whole and a short table in its piece', () => {
    const doc = `# T\n\n${table(TABLE_ROWS)}\n\ntext\n`;
    expect(splitPieces(doc)).toEqual([{ kind: 'markdown', text: doc, line: 1 }]);
  });

  it('cuts a table of 20,000 rows into parts that start at their rows', () => {
    const doc = `# Big\n\n${table(20000)}\n`;
    const pieces = splitPieces(doc);
    const parts = pieces.filter((p) => p.kind === 'table');
    expect(parts.length).toBe(20000 / TABLE_ROWS);
    expect(parts[1]!.text.split('\n').slice(0, 3)).toEqual(['| a | b | c |', '|---|:-:|---|', row(TABLE_ROWS)]);
    expect(parts[1]!.line).toBe(3 + 2 + TABLE_ROWS);
    expect(parts[0]!.table!.widths).toEqual([3, 4, 9]);
  });

  it.each([
    ['a paragraph of 40,000 "*a **a "', '*a **a '.repeat(40000)],
    ['60,000 "["', '['.repeat(60000)],
    ['a fenced block of 100 KB', '```\n' + 'log line\n'.repeat(12000) + '```\n'],
  ])('shows %s, too long to cut, as plain text in parts', (_, doc) => {
    const pieces = splitPieces(doc);
    const plain = pieces.filter((p) => p.kind === 'plain');
    expect(plain.length).toBeGreaterThan(1);
    expect(pieces.every((p) => p.text.length <= PIECE_MAX)).toBe(true);
    expect(pieces.map((p) => p.text).join('')).toBe(doc);
  });
});

describe('table rows', () => {
  it.each([
    ['| a | b |', '|---|---|', true],
    ['a | b', '--- | :-:', true],
    ['| a \\| b |', '|---|', true],
    ['| a | b |', '|---|', false],
    ['a', '---', false],
    ['| a | b |', '|---|x|', false],
  ])('%s over %s opens a table: %s', (header, delimiter, opens) => {
    expect(opensTable(header, delimiter)).toBe(opens);
  });

  it('splits cells at unescaped pipes', () => {
    expect(rowCells('| a | b \\| c |')).toEqual([' a ', ' b \\| c ']);
  });
});

describe('plain text in parts', () => {
  it('cuts after a line end, else a space, and never inside a surrogate pair', () => {
    expect(plainChunks('aaaa\nbbbb\ncc', 8)).toEqual(['aaaa\n', 'bbbb\ncc']);
    expect(plainChunks('aa bb cc dd', 6)).toEqual(['aa bb ', 'cc dd']);
    const emoji = '😀'.repeat(9);
    const parts = plainChunks(emoji, 5);
    expect(parts.join('')).toBe(emoji);
    expect(parts.every((p) => !/[\uD800-\uDBFF]$/.test(p))).toBe(true);
  });
});

describe('the tree the page draws', () => {
  it('shows raw HTML as text and keeps only safe addresses', () => {
    const tree: Root = parseMarkdown('# T\n\n<script>x()</script>\n\n[a](javascript:x) [b](rel.md) ![i](img/p%20x.png)\n', '/docs');
    const out = shape(tree.children);
    expect(out).toContain('<script>x()</script>');
    expect(out).toContain('<a href=>a</a>');
    expect(out).toContain('<a href=rel.md>b</a>');
    expect(out).toContain('<img src=korvane-file://localhost/docs/img/p%20x.png>');
    const [h1, ...rest] = tree.children.filter((n) => n.type === 'element');
    expect(h1!.position?.start.line).toBe(1);
    expect(rest.every((n) => n.position === undefined)).toBe(true);
  });

  it('refuses a piece that nests deeper than the parser can take, which is then shown as text', () => {
    expect(() => parseMarkdown(`${'> '.repeat(100)}x`, '/d')).toThrow();
  });
});
