// A long note is opened in parts: the rich-text editor shows the first part at once and takes in
// the others one per task, so the window keeps painting while a large note loads. A part ends
// only where the Markdown before and after it reads the same alone as together: after one empty
// line that is followed by a line starting a new block at the left edge, outside fenced code and
// math. Texts with link definitions or HTML blocks that may hold empty lines stay whole.
import type { NoteEdit } from '../../ipc';
import { utf8Length } from './noteModel';

/// Lines that may start a block continuing one before the empty line (a loose list's next item,
/// indented content) or that may be one of those forms.
const CONTINUES = /^([ \t\-*+\d\n]|$)/;
/// A definition can be used anywhere in the text, and these HTML blocks can hold empty lines.
const WHOLE = /^ {0,3}\[[^\]\n]+\]:|<!--|<(pre|script|style|textarea)\b/im;
const FENCE = /^ {0,3}(`{3,}|~{3,}|\$\$)/;

function closes(line: string, fence: string): boolean {
  const t = line.trim();
  if (fence === '$$') return t.startsWith('$$');
  return t.length >= fence.length && t.split('').every((c) => c === fence[0]);
}

/// The fence `line` leaves open: a code fence, "$$" for a math block, or null.
function opens(line: string): string | null {
  const open = FENCE.exec(line);
  if (!open) return null;
  const t = line.trim();
  return open[1] !== '$$' ? (open[1] ?? null) : t.length > 2 && t.endsWith('$$') ? null : '$$';
}

/// `text` cut into parts whose concatenation is `text`: the first of about `first` characters,
/// the others of about `rest`. A text that cannot be cut safely is one part.
export function splitMarkdown(text: string, first: number, rest: number): string[] {
  if (text.length <= first || WHOLE.test(text)) return [text];
  const parts: string[] = [];
  let start = 0;
  let goal = first;
  let fence: string | null = null;
  let lineStart = 0;
  let prevBlank = false;
  let prevPrevBlank = true;
  while (lineStart < text.length) {
    let end = text.indexOf('\n', lineStart);
    if (end < 0) end = text.length;
    const line = text.slice(lineStart, end);
    if (fence === null) {
      // A cut before this line: one empty line, after a line with text, before a new block.
      if (prevBlank && !prevPrevBlank && lineStart - start >= goal && !CONTINUES.test(line)) {
        parts.push(text.slice(start, lineStart));
        start = lineStart;
        goal = rest;
      }
      fence = opens(line);
    } else if (closes(line, fence)) {
      fence = null;
    }
    prevPrevBlank = prevBlank;
    prevBlank = line.trim() === '';
    lineStart = end + 1;
  }
  parts.push(text.slice(start));
  return parts;
}

/// What a part gives the note once edited: its Markdown, and when other parts follow it, the one
/// empty line the cuts leave at the end of a part (nothing for a part emptied).
export function partText(markdown: string, last: boolean): string {
  if (last) return markdown;
  return markdown.trim() === '' ? '' : markdown.replace(/\n*$/, '\n\n');
}

const ATX = /^ {0,3}#{1,6}(?:[ \t]|$)/;
const SETEXT = /^ {0,3}(?:=+|-+)[ \t]*$/;

/// The headings of `text`, each as written, for counting them without reading the whole text:
/// ATX headings and one-line underlined ones, outside fenced code and math.
export function headingLines(text: string): string[] {
  const out: string[] = [];
  let fence: string | null = null;
  let prev = '';
  for (const line of text.split('\n')) {
    if (fence !== null) {
      if (closes(line, fence)) fence = null;
    } else if (FENCE.test(line)) {
      fence = opens(line);
    } else if (ATX.test(line)) {
      out.push(line);
    } else if (SETEXT.test(line) && prev.trim() !== '' && !CONTINUES.test(prev) && !/^ {0,3}[>|]/.test(prev) && !ATX.test(prev)) {
      out.push(`${prev}\n${line.trim()}`);
    }
    prev = fence === null ? line : '';
  }
  return out;
}

/// The text of a heading written without inline Markdown (nothing to escape, emphasise, link or
/// quote), or null for one that needs the parser.
export function plainHeading(source: string): string | null {
  if (/[\\`*_[\]<>&!~$=|]/.test(source.replace(/\n {0,3}(=+|-+)[ \t]*$/, ''))) return null;
  const first = source.split('\n')[0]!;
  if (source.includes('\n')) return first.trim();
  return first
    .replace(/^ {0,3}#{1,6}(?=[ \t]|$)/, '')
    .replace(/(^|[ \t])#+[ \t]*$/, '')
    .trim();
}

export interface SavedPart {
  /// The part's Markdown: as read from the file until edited, then as last read from its editor.
  text: string;
  /// The part as the file holds it since the last save, and its length in UTF-8 bytes (worked
  /// out in the background, or when first needed).
  saved: string;
  savedBytes: number | null;
}

export const savedBytes = (p: SavedPart) => (p.savedBytes ??= utf8Length(p.saved));

/// The parts that differ from the file as last saved, as byte ranges of it, and the call that
/// marks the texts they were taken from as saved. Unchanged parts cost a comparison of one
/// string with itself: nothing here reads the whole text.
export function partChanges(parts: SavedPart[]): { edits: NoteEdit[]; saved(): void } {
  const edits: NoteEdit[] = [];
  const taken: { p: SavedPart; text: string }[] = [];
  let at = 0;
  for (const p of parts) {
    const bytes = savedBytes(p);
    if (p.text !== p.saved) {
      edits.push({ from: at, to: at + bytes, text: p.text });
      taken.push({ p, text: p.text });
    }
    at += bytes;
  }
  return {
    edits,
    saved() {
      for (const { p, text } of taken) {
        p.saved = text;
        p.savedBytes = null;
      }
    },
  };
}
