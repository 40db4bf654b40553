// A document cut into the pieces the Markdown viewer parses and lays out one at a time: the
// sections (cut at headings), and a long section cut further between its blocks, so that no
// piece costs the parser or the page much however the document is made. A table of many rows is
// drawn in parts of a few rows, each with the table's header (shown by the first only); a block
// too long for the parser that cannot be cut where Markdown allows is shown as plain text.
import { SECTION_THRESHOLD, cutAtHeadings, leadOf } from './markdownSections';

/// Blocks are gathered into pieces of about this size...
export const PIECE_TARGET = 8 * 1024;
/// ...and a block longer than this is cut further.
export const PIECE_MAX = 16 * 1024;
/// A table of more rows than this is drawn in parts of at most this many: the parser's time on
/// a table grew about fourfold with each doubling of its rows.
export const TABLE_ROWS = 25;
/// Plain text is laid out in parts of at most this many characters: laying out a long line held
/// the page about 3 ms a KB.
export const PLAIN_MAX = 4 * 1024;
/// The longest cell text a column is sized for, in characters.
const WIDEST_COLUMN = 40;

export type TablePart = { first: boolean; widths: number[] };
export type Piece = {
  kind: 'markdown' | 'table' | 'plain';
  text: string;
  /// The 1-based line of the document the piece's own text begins at.
  line: number;
  table?: TablePart;
};

/// The pieces of a document, in order; every character of the text is in one of them (a table
/// part also repeats its table's first two lines, and definitions of links are given to every
/// piece that is parsed).
export function splitPieces(text: string): Piece[] {
  const cut = text.length > SECTION_THRESHOLD;
  const { sections, startLines, shared } = cutAtHeadings(text);
  const raw = cut ? sections : [text];
  const out: Piece[] = [];
  raw.forEach((s, i) => cutSection(s, cut ? startLines[i]! : 1, out));
  if (out.length > 1 && shared) for (const p of out) if (p.kind !== 'plain') p.text += shared;
  return out;
}

const SPACE = 32;
const TAB = 9;

const isBlank = (s: string, from: number, to: number) => {
  for (let i = from; i < to; i++) {
    const c = s.charCodeAt(i);
    if (c !== SPACE && c !== TAB && c !== 13) return false;
  }
  return true;
};

/// Whether the line opens a list item: a bullet or a number of up to nine digits with "." or ")",
/// followed by a space or the line's end, after up to three spaces.
export function opensListItem(s: string, from: number, to: number): boolean {
  let i = from;
  while (i < to && i - from < 3 && s.charCodeAt(i) === SPACE) i++;
  const c = s.charCodeAt(i);
  if (c === 45 || c === 42 || c === 43) i += 1;
  else {
    const digits = i;
    while (i < to && i - digits < 10 && s.charCodeAt(i) >= 48 && s.charCodeAt(i) <= 57) i++;
    if (i === digits || i - digits > 9) return false;
    const d = s.charCodeAt(i);
    if (d !== 46 && d !== 41) return false;
    i += 1;
  }
  return i >= to || s.charCodeAt(i) === SPACE || s.charCodeAt(i) === TAB || s.charCodeAt(i) === 13;
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
// The raw HTML blocks that run past blank lines, each to the text that ends it.
const HTML_BLOCKS: Array<[RegExp, RegExp]> = [
  [/^ {0,3}<(script|pre|style|textarea)(\s|>|$)/i, /<\/(script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

/// The cells of a table row: the text between its unescaped pipes, less an outer pipe each side.
export function rowCells(row: string): string[] {
  let s = row.trim();
  if (s.startsWith('|')) s = s.slice(1);
  if (s.endsWith('|') && !s.endsWith('\\|')) s = s.slice(0, -1);
  const cells: string[] = [];
  let start = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c === 92) i += 1;
    else if (c === 124) {
      cells.push(s.slice(start, i));
      start = i + 1;
    }
  }
  cells.push(s.slice(start));
  return cells;
}

const DELIMITER_CELL = /^\s*:?-+:?\s*$/;

/// Whether `header` and `delimiter` open a table: both hold a pipe, the second only `---` cells
/// (with their alignment colons), as many as the first.
export function opensTable(header: string, delimiter: string): boolean {
  if (!header.includes('|') || !delimiter.includes('|')) return false;
  const d = rowCells(delimiter);
  return d.every((c) => DELIMITER_CELL.test(c)) && rowCells(header).length === d.length;
}

// Lines that end a table's rows: another block begins (a quote, a heading, a fence, raw HTML, a
// list) or the line has no cell boundary.
const endsRows = (s: string, from: number, to: number) => {
  const lead = leadOf(s, from, to);
  if (lead === 62 || lead === 35 || lead === 96 || lead === 126 || lead === 60) return true;
  if (opensListItem(s, from, to)) return true;
  return s.indexOf('|', from) < 0 || s.indexOf('|', from) >= to;
};

type Scan = {
  /// Line starts, with the text's length last.
  starts: number[];
  /// Per line: 2 where the text may be cut before it, 1 where only a long block is cut, else 0.
  cuts: Uint8Array;
  /// Long tables as [first line, end line).
  tables: Array<[number, number]>;
};

function scan(s: string): Scan {
  const starts: number[] = [];
  for (let at = 0; ;) {
    starts.push(at);
    const nl = s.indexOf('\n', at);
    if (nl < 0) break;
    at = nl + 1;
  }
  const n = starts.length;
  starts.push(s.length + 1);
  const cuts = new Uint8Array(n);
  const tables: Array<[number, number]> = [];
  const lineEnd = (i: number) => starts[i + 1]! - 1;
  let fence: string | null = null;
  let html: RegExp | null = null;
  let blankBefore = true;
  for (let i = 0; i < n; i++) {
    const from = starts[i]!;
    const to = Math.min(lineEnd(i), s.length);
    const blank = isBlank(s, from, to);
    const lead = leadOf(s, from, to);
    if (fence !== null) {
      const f = lead === 96 || lead === 126 ? FENCE.exec(s.slice(from, to)) : null;
      if (f && f[1]![0] === fence[0] && f[1]!.length >= fence.length) fence = null;
      blankBefore = false;
      continue;
    }
    if (html !== null) {
      if (html.test(s.slice(from, to))) html = null;
      blankBefore = blank;
      continue;
    }
    if (!blank) {
      const c = s.charCodeAt(from);
      const list = opensListItem(s, from, to);
      if (blankBefore && c !== SPACE && c !== TAB) cuts[i] = list ? 1 : 2;
      else if (c === 62 || (list && (c === 45 || c === 42 || c === 43) && !isBlank(s, from + 1, to))) cuts[i] = 1;
    }
    if (lead === 96 || lead === 126) {
      const f = FENCE.exec(s.slice(from, to));
      if (f) fence = f[1]!;
    } else if (lead === 60) {
      const line = s.slice(from, to);
      const block = HTML_BLOCKS.find(([open]) => open.test(line));
      if (block && !block[1].test(line.replace(block[0], ''))) html = block[1];
    } else if (blankBefore && lead !== 62 && i + 1 < n && cuts[i] === 2) {
      // A table at the left edge after a blank line, so not inside a list or a quote.
      const next = Math.min(lineEnd(i + 1), s.length);
      if (opensTable(s.slice(from, to), s.slice(starts[i + 1]!, next))) {
        let end = i + 2;
        while (end < n && !isBlank(s, starts[end]!, Math.min(lineEnd(end), s.length)) && !endsRows(s, starts[end]!, Math.min(lineEnd(end), s.length))) end++;
        if (end - i - 2 > TABLE_ROWS) {
          tables.push([i, end]);
          cuts[i] = 2;
          if (end < n) cuts[end] = 2;
          i = end - 1;
          blankBefore = false;
          continue;
        }
      }
    }
    blankBefore = blank;
  }
  return { starts, cuts, tables };
}

function cutSection(s: string, firstLine: number, out: Piece[]) {
  // Most sections: short, and too few lines for a long table.
  if (s.length <= PIECE_MAX) {
    let lines = 0;
    for (let at = s.indexOf('\n'); at >= 0 && lines <= TABLE_ROWS; at = s.indexOf('\n', at + 1)) lines += 1;
    if (lines <= TABLE_ROWS) {
      out.push({ kind: 'markdown', text: s, line: firstLine });
      return;
    }
  }
  const { starts, cuts, tables } = scan(s);
  const n = starts.length - 1;
  const at = (line: number) => Math.min(starts[line]!, s.length);
  // The text of lines [a, b) without the line end before b.
  const slice = (a: number, b: number) => s.slice(at(a), b >= n ? s.length : at(b) - 1);
  const bytes = (a: number, b: number) => (b >= n ? s.length : at(b) - 1) - at(a);

  // Lines [a, b) of one or more blocks, in pieces of at most PIECE_MAX where `level` allows a cut.
  const gather = (a: number, b: number, level: number) => {
    let from = a;
    for (let i = a + 1; i <= b; i++) {
      if (i < b && cuts[i]! < level) continue;
      if (i < b && bytes(from, i) < PIECE_TARGET) continue;
      // Cut before i, or earlier when the block up to i makes the piece too long.
      emitBlocks(from, i, level);
      from = i;
    }
  };
  const emitBlocks = (a: number, b: number, level: number) => {
    if (bytes(a, b) <= PIECE_MAX) {
      out.push({ kind: 'markdown', text: slice(a, b), line: firstLine + a });
      return;
    }
    // Too long: the longest run of blocks that fits, then the rest.
    let last = -1;
    for (let i = a + 1; i < b && bytes(a, i) <= PIECE_MAX; i++) if (cuts[i]! >= level) last = i;
    if (last > a) {
      out.push({ kind: 'markdown', text: slice(a, last), line: firstLine + a });
      emitBlocks(last, b, level);
    } else if (level === 2) {
      gather(a, b, 1);
    } else {
      plain(a, b);
    }
  };
  const plain = (a: number, b: number) => {
    let line = firstLine + a;
    for (const chunk of plainChunks(slice(a, b))) {
      out.push({ kind: 'plain', text: chunk, line });
      for (let i = chunk.indexOf('\n'); i >= 0; i = chunk.indexOf('\n', i + 1)) line += 1;
    }
  };

  let from = 0;
  for (const [t, end] of tables) {
    if (t > from) gather(from, t, 2);
    tableParts(s, starts, t, end, firstLine, out);
    from = end;
  }
  if (from < n) gather(from, n, 2);
}

function tableParts(s: string, starts: number[], t: number, end: number, firstLine: number, out: Piece[]) {
  const line = (i: number) => s.slice(starts[i]!, Math.min(starts[i + 1]! - 1, s.length));
  const head = `${line(t)}\n${line(t + 1)}\n`;
  const widths = rowCells(line(t)).map((c) => Math.min(WIDEST_COLUMN, Math.max(3, c.trim().length)));
  for (let i = t + 2; i < Math.min(end, t + 2 + 50); i++) {
    rowCells(line(i)).forEach((c, k) => {
      if (k < widths.length) widths[k] = Math.min(WIDEST_COLUMN, Math.max(widths[k]!, c.trim().length));
    });
  }
  for (let from = t + 2; from < end;) {
    let to = from + 1;
    while (to < end && to - from < TABLE_ROWS && starts[to + 1]! - starts[from]! <= PIECE_TARGET) to++;
    const rows = s.slice(starts[from]!, Math.min(starts[to]! - 1, s.length));
    const first = from === t + 2;
    out.push({ kind: 'table', text: head + rows, line: firstLine + (first ? t : from), table: { first, widths } });
    from = to;
  }
}

/// Containers (quotes, list items, indentation) deeper than this are not laid out: the parser's
/// time grows with the square of the depth and its recursion runs out of stack, so such a
/// piece of a document is shown as its plain text.
export const MAX_NESTING = 64;

/// The deepest nesting any line opens, counted from its leading quote and list markers and its
/// indentation; linear in the text.
export function nestingDepth(text: string): number {
  let deepest = 0;
  let depth = 0;
  let spaces = 0;
  let atStart = true;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) {
      depth = 0;
      spaces = 0;
      atStart = true;
      continue;
    }
    if (!atStart) continue;
    if (c === 32) spaces += 1;
    else if (c === 9) spaces += 4;
    else if (c === 62 || c === 45 || c === 42 || c === 43 || c === 46 || c === 41) {
      // A marker; the indentation before it counts in steps of four, the space after it not.
      depth += 1 + Math.floor(spaces / 4);
      spaces = 0;
    } else if (c < 48 || c > 57) atStart = false;
    deepest = Math.max(deepest, depth + Math.floor(spaces / 4));
  }
  return deepest;
}

/// Plain text in parts of at most PLAIN_MAX characters, each cut after a line end where there is
/// one in its second half, else after a space, else anywhere but inside a surrogate pair.
export function plainChunks(text: string, max = PLAIN_MAX): string[] {
  const out: string[] = [];
  let from = 0;
  while (text.length - from > max) {
    const limit = from + max;
    let cut = text.lastIndexOf('\n', limit - 1) + 1;
    if (cut <= from + max / 2) cut = text.lastIndexOf(' ', limit - 1) + 1;
    if (cut <= from + max / 2) {
      cut = limit;
      const c = text.charCodeAt(cut - 1);
      if (c >= 0xd800 && c <= 0xdbff) cut -= 1;
    }
    out.push(text.slice(from, cut));
    from = cut;
  }
  out.push(text.slice(from));
  return out;
}
