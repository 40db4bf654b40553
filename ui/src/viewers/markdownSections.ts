// A large Markdown document cut into sections at its headings, so that the viewer lays out only
// what is near the visible part and re-renders only the sections that changed.

/// Documents above this size are cut; smaller ones render whole (100 KB rendered whole held the
/// page for seconds: bench/viewer_window_bench).
export const SECTION_THRESHOLD = 16 * 1024;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const HEADING = /^ {0,3}#{1,6}(\s|$)/;
const DEFINITION = /^ {0,3}\[[^\]^][^\]]*\]:\s*\S/;
const MAX_SHARED_DEFINITIONS = 100;

/// The first character after up to three spaces of indentation, as a char code (-1 for none):
/// every line that can open or close a fence, start a heading or hold a definition has one of a
/// few, so most lines are passed over without a regular expression.
export function leadOf(text: string, from: number, to: number): number {
  let i = from;
  while (i < to && i - from < 3 && text.charCodeAt(i) === 32) i++;
  return i < to ? text.charCodeAt(i) : -1;
}

const BACKTICK = 96;
const TILDE = 126;
const HASH = 35;
const BRACKET = 91;

/// The sections of a document: each begins at a heading outside a fenced code block (the first
/// with whatever precedes the first heading). Link reference definitions are shared, so that a
/// reference resolves in every section.
export const splitSections = (text: string): string[] => splitDocument(text).sections;

/// The sections, with the 1-based line of the text each begins at.
export function splitDocument(text: string): { sections: string[]; startLines: number[] } {
  const { sections, startLines, shared } = cutAtHeadings(text);
  return { sections: shared ? sections.map((s) => s + shared) : sections, startLines };
}

/// The sections as they are in the text, with the definitions every one of them is to be given
/// ("" when there are none or too many to repeat).
export function cutAtHeadings(text: string): { sections: string[]; startLines: number[]; shared: string } {
  const sections: string[] = [];
  const startLines = [1];
  let line = 1;
  const definitions: string[] = [];
  let sectionStart = 0;
  let fence: string | null = null;
  for (let from = 0; from <= text.length;) {
    let to = text.indexOf('\n', from);
    if (to < 0) to = text.length;
    const lead = leadOf(text, from, to);
    if (lead === BACKTICK || lead === TILDE || lead === HASH || lead === BRACKET) {
      const current = text.slice(from, to);
      const f = lead === BACKTICK || lead === TILDE ? FENCE.exec(current) : null;
      if (fence !== null) {
        if (f && f[1]![0] === fence[0] && f[1]!.length >= fence.length) fence = null;
      } else if (f) {
        fence = f[1]!;
      } else if (lead === HASH && HEADING.test(current) && from > sectionStart) {
        sections.push(text.slice(sectionStart, from - 1));
        sectionStart = from;
        startLines.push(line);
      } else if (lead === BRACKET && DEFINITION.test(current)) {
        definitions.push(current);
      }
    }
    from = to + 1;
    line += 1;
  }
  sections.push(text.slice(sectionStart));
  if (definitions.length === 0 || definitions.length > MAX_SHARED_DEFINITIONS) return { sections, startLines, shared: '' };
  return { sections, startLines, shared: `\n\n${definitions.join('\n')}\n` };
}

/// A section's height before it is laid out, from its lines, a long one taken as wrapped every
/// 100 characters.
export function estimatedHeight(section: string): number {
  let lines = 1;
  let from = 0;
  for (let at = section.indexOf('\n'); at >= 0; at = section.indexOf('\n', at + 1)) {
    lines += 1 + Math.floor((at - from) / 100);
    from = at + 1;
  }
  return 21 * (lines + 1 + Math.floor((section.length - from) / 100));
}

/// How far beyond the visible part sections are laid out, and how many the first drawing has.
export const MARGIN_PX = 1500;
export const FIRST_SECTIONS = 12;
/// The height of the view the first drawing is made for, before the view is measured.
export const FIRST_VIEW_PX = 1000;

/// The heights of a document's sections: measured once laid out (for the text they had then),
/// estimated from their lines before.
export class SectionHeights {
  private readonly measured = new Map<number, { text: string; height: number }>();
  private cache: { sections: string[]; all: Float64Array; version: number } | null = null;
  private version = 0;
  // The estimates of the sections last asked for: a section is read once, not at every change.
  private estimates: { sections: string[]; heights: Float64Array } | null = null;

  /// Whether the height is new.
  set(index: number, text: string, height: number): boolean {
    const m = this.measured.get(index);
    if (m && m.text === text && m.height === height) return false;
    this.measured.set(index, { text, height });
    this.version += 1;
    return true;
  }

  /// Each section's top from the start, with the total last: `all[i]` is the top of section i.
  all(sections: string[]): Float64Array {
    const c = this.cache;
    if (c && c.sections === sections && c.version === this.version) return c.all;
    if (this.estimates?.sections !== sections) this.estimates = { sections, heights: Float64Array.from(sections, estimatedHeight) };
    const estimated = this.estimates.heights;
    const all = new Float64Array(sections.length + 1);
    for (let i = 0; i < sections.length; i++) {
      const m = this.measured.get(i);
      all[i + 1] = all[i]! + (m && m.text === sections[i] ? m.height : estimated[i]!);
    }
    this.cache = { sections, all, version: this.version };
    return all;
  }
}

export const topOf = (all: Float64Array, index: number) => all[Math.max(0, Math.min(index, all.length - 1))]!;

/// The first section whose bottom is below `y` (binary search over the tops).
function sectionAt(all: Float64Array, y: number): number {
  let lo = 0;
  let hi = all.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (all[mid + 1]! <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/// The [from, to) sections that reach within `margin` of the view from `top` to `top + height`.
export function sectionRange(all: Float64Array, top: number, height: number, margin: number): [number, number] {
  const n = all.length - 1;
  if (n <= 0) return [0, 0];
  const from = Math.min(sectionAt(all, top - margin), n - 1);
  let to = sectionAt(all, top + height + margin) + 1;
  to = Math.max(from + 1, Math.min(to, n));
  return [from, to];
}

/// The section at the top of the view and how far into it the view begins.
export function anchorAt(all: Float64Array, top: number): { index: number; offset: number } {
  const index = Math.min(sectionAt(all, Math.max(0, top)), Math.max(0, all.length - 2));
  return { index, offset: top - all[index]! };
}

/// The nearest ancestor that scrolls vertically (the viewer's body).
export function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return null;
}
