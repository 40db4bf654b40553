import { leadOf } from './markdownSections';

// Heading ids for the Markdown viewer, as GitHub gives them (lower case, punctuation dropped,
// spaces to hyphens, a repeated title numbered -1, -2 …), so that the `#title` links documents
// carry find their heading. They come from the source text, not from the page, because a long
// document has only some of its sections in the page and a title's number counts every
// heading before it.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const ATX = /^ {0,3}#{1,6}(?:\s+(.*?))?(?:\s+#+)?\s*$/;
const SETEXT = /^ {0,3}(?:=+|-+)\s*$/;
const NOT_A_PARAGRAPH = /^\s*$|^ {0,3}(?:[>#|]|[-*+]\s|\d+[.)]\s)|^ {4}/;

/// A title's text as the page shows it, from its inline Markdown: images and links give their
/// text, code keeps its content, emphasis marks and HTML tags go.
export function titleText(source: string): string {
  return source
    .replace(/!?\[([^\]]*)\](?:\([^)]*\)|\[[^\]]*\])?/g, '$1')
    .replace(/`+([^`]*)`+/g, '$1')
    .replace(/<[^>]+>/g, '')
    .replace(/(\*\*|__|\*|~~)(?=\S)([^]*?\S)\1/g, '$2')
    .replace(/(^|\W)_(?=\S)([^_]*?\S)_(?=\W|$)/gu, '$1$2')
    .replace(/\\([!-/:-@[-`{-~])/g, '$1')
    .trim();
}

export const slugOf = (title: string) =>
  title
    .toLowerCase()
    .replace(/[^\p{L}\p{M}\p{N}\p{Pc} -]/gu, '')
    .replace(/ /g, '-');

/// Hands out each title's id in document order: a repeat gets the first free `-1`, `-2` …
export class Slugger {
  private readonly count = new Map<string, number>();

  slug(title: string): string {
    const base = slugOf(title);
    let id = base;
    while (this.count.has(id)) {
      const n = this.count.get(base)! + 1;
      this.count.set(base, n);
      id = `${base}-${n}`;
    }
    this.count.set(id, 0);
    return id;
  }
}

/// Walks a text's headings one at a time, outside fenced code, with their 1-based lines.
class HeadingScanner {
  private from = 0;
  private line = 0;
  private previous = -1;
  private fence: string | null = null;

  constructor(private readonly text: string) {}

  next(): { line: number; title: string } | null {
    const text = this.text;
    while (this.from <= text.length) {
      const from = this.from;
      let to = text.indexOf('\n', from);
      if (to < 0) to = text.length;
      this.line += 1;
      const previous = this.previous;
      this.previous = from;
      this.from = to + 1;
      const lead = leadOf(text, from, to);
      // Only these can open or close a fence or make a heading.
      if (lead !== 96 && lead !== 126 && lead !== 35 && lead !== 61 && lead !== 45) continue;
      const current = text.slice(from, to);
      const f = lead === 96 || lead === 126 ? FENCE.exec(current) : null;
      if (this.fence !== null) {
        if (f && f[1]![0] === this.fence[0] && f[1]!.length >= this.fence.length) this.fence = null;
      } else if (f) {
        this.fence = f[1]!;
      } else if (lead === 35) {
        const atx = ATX.exec(current);
        if (atx) return { line: this.line, title: titleText(atx[1] ?? '') };
      } else if (previous >= 0 && SETEXT.test(current)) {
        // The title is the paragraph line above; it was not a heading of its own.
        const above = text.slice(previous, from - 1);
        if (!NOT_A_PARAGRAPH.test(above) && !ATX.test(above)) return { line: this.line - 1, title: titleText(above) };
      }
    }
    return null;
  }
}

/// The headings of one text, by their 1-based line, outside fenced code.
export function headingsOf(text: string): Array<{ line: number; title: string }> {
  const out: Array<{ line: number; title: string }> = [];
  const scanner = new HeadingScanner(text);
  for (let h = scanner.next(); h; h = scanner.next()) out.push(h);
  return out;
}

/// The ids of a document's headings, numbered across the whole text, for a document cut into
/// sections that begin at `startLines` (one section from line 1 for a document shown whole). The
/// text is read only as far as asked: the first sections' ids cost what those sections hold,
/// and a link to a heading reads up to that heading.
export class HeadingIndex {
  private readonly scanner: HeadingScanner;
  private readonly slugger = new Slugger();
  private readonly ids: Array<Map<number, string>>;
  private readonly sections = new Map<string, number>();
  private section = 0;

  constructor(
    text: string,
    private readonly startLines: readonly number[] = [1],
  ) {
    this.scanner = new HeadingScanner(text);
    this.ids = startLines.map(() => new Map<number, string>());
  }

  /// Section `index`'s headings' ids by their line in the section.
  idsOf(index: number): Map<number, string> {
    while (this.section <= index && this.step()) {
      // Read on until the section is behind.
    }
    return this.ids[index] ?? new Map();
  }

  /// The section that holds the heading with `id`.
  sectionOf(id: string): number | undefined {
    while (!this.sections.has(id) && this.step()) {
      // Read on until the heading turns up or the text ends.
    }
    return this.sections.get(id);
  }

  /// Takes in the next heading; false at the end of the text.
  private step(): boolean {
    const h = this.scanner.next();
    if (!h) {
      this.section = this.startLines.length;
      return false;
    }
    const starts = this.startLines;
    while (this.section + 1 < starts.length && starts[this.section + 1]! <= h.line) this.section += 1;
    const id = this.slugger.slug(h.title);
    this.ids[this.section]!.set(h.line - starts[this.section]! + 1, id);
    this.sections.set(id, this.section);
    return true;
  }
}
