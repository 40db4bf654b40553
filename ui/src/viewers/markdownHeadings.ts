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

/// The headings of one text, by their 1-based line, outside fenced code.
export function headingsOf(text: string): Array<{ line: number; title: string }> {
  const out: Array<{ line: number; title: string }> = [];
  const lines = text.split('\n');
  let fence: string | null = null;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    const f = FENCE.exec(line);
    if (fence !== null) {
      if (f && f[1]![0] === fence[0] && f[1]!.length >= fence.length) fence = null;
      continue;
    }
    if (f) {
      fence = f[1]!;
      continue;
    }
    const atx = ATX.exec(line);
    if (atx) out.push({ line: i + 1, title: titleText(atx[1] ?? '') });
    else if (i > 0 && SETEXT.test(line) && !NOT_A_PARAGRAPH.test(lines[i - 1]!) && !ATX.test(lines[i - 1]!)) {
      // The title is the paragraph line above; it was not a heading of its own.
      out.push({ line: i, title: titleText(lines[i - 1]!) });
    }
  }
  return out;
}

export interface DocumentHeadings {
  /// For each section, its headings' ids by their line in the section.
  ids: Array<Map<number, string>>;
  /// Each id's section.
  sectionOf: Map<string, number>;
}

/// The ids of every heading of a document cut into sections, numbered across the whole text.
export function documentHeadings(sections: readonly string[]): DocumentHeadings {
  const slugger = new Slugger();
  const sectionOf = new Map<string, number>();
  const ids = sections.map((s, index) => {
    const byLine = new Map<number, string>();
    for (const h of headingsOf(s)) {
      const id = slugger.slug(h.title);
      byLine.set(h.line, id);
      sectionOf.set(id, index);
    }
    return byLine;
  });
  return { ids, sectionOf };
}
