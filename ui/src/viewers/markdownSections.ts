// A large Markdown document cut into sections at its headings, so that the viewer lays out only
// what is near the visible part and re-renders only the sections that changed.

/// Documents above this size are cut; smaller ones render whole.
export const SECTION_THRESHOLD = 128 * 1024;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const HEADING = /^ {0,3}#{1,6}(\s|$)/;
const DEFINITION = /^ {0,3}\[[^\]^][^\]]*\]:\s*\S/;
const MAX_SHARED_DEFINITIONS = 100;

/// The sections of a document: each begins at a heading outside a fenced code block (the first
/// with whatever precedes the first heading). Link reference definitions are shared, so that a
/// reference resolves in every section.
export function splitSections(text: string): string[] {
  const lines = text.split('\n');
  const sections: string[] = [];
  const definitions: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  for (const line of lines) {
    const f = FENCE.exec(line);
    if (fence !== null) {
      if (f && f[1]![0] === fence[0] && f[1]!.length >= fence.length) fence = null;
    } else if (f) {
      fence = f[1]!;
    } else if (HEADING.test(line) && current.length > 0) {
      sections.push(current.join('\n'));
      current = [];
    } else if (DEFINITION.test(line)) {
      definitions.push(line);
    }
    current.push(line);
  }
  if (current.length > 0) sections.push(current.join('\n'));
  if (definitions.length === 0 || definitions.length > MAX_SHARED_DEFINITIONS) return sections;
  const shared = `\n\n${definitions.join('\n')}\n`;
  return sections.map((s) => s + shared);
}

/// A section's height before it is laid out, from its lines.
export const estimatedHeight = (section: string) => 21 * (section.split('\n').length + 1);

/// Which sections lie near the visible part of a scrolling box: each watched block hears when
/// it comes within `MARGIN_PX` of the box's visible part and when it leaves that band again.
/// A block that leaves keeps its measured height, so the document's length and the scroll
/// position stay as they were while its content is let go.
export interface NearSections {
  /// `textOf` tells the block's current text, which its measured height belongs to.
  watch(el: Element, onChange: (near: boolean) => void, textOf: () => string): () => void;
  /// The height a block stands in with while it is not laid out.
  height(el: Element | null, text: string): number;
  /// A block just laid out, `before` being its stand-in height: when it lies above the visible
  /// part, the box scrolls by its growth, so what the user reads does not move.
  settled(el: Element, before: number): void;
  disconnect(): void;
}

export const MARGIN_PX = 1500;

export function nearSections(scroller: HTMLElement): NearSections | null {
  if (typeof IntersectionObserver === 'undefined') return null;
  const listeners = new Map<Element, { onChange: (near: boolean) => void; textOf: () => string }>();
  const measured = new WeakMap<Element, { text: string; height: number }>();
  const io = new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        const l = listeners.get(e.target);
        if (!l) continue;
        if (!e.isIntersecting && e.target.firstElementChild) measured.set(e.target, { text: l.textOf(), height: e.boundingClientRect.height });
        l.onChange(e.isIntersecting);
      }
    },
    { root: scroller, rootMargin: `${MARGIN_PX}px 0px` },
  );
  // The stand-ins change height as they are laid out: the browser's own anchoring (where there
  // is one) would scroll a second time beside `settled`.
  scroller.style.overflowAnchor = 'none';
  return {
    watch(el, onChange, textOf) {
      listeners.set(el, { onChange, textOf });
      io.observe(el);
      return () => {
        io.unobserve(el);
        listeners.delete(el);
      };
    },
    height(el, text) {
      const m = el ? measured.get(el) : undefined;
      return m && m.text === text ? m.height : estimatedHeight(text);
    },
    settled(el, before) {
      const box = el.getBoundingClientRect();
      if (box.top >= scroller.getBoundingClientRect().top) return;
      const grown = box.height - before;
      if (grown !== 0) scroller.scrollTop += grown;
    },
    disconnect() {
      io.disconnect();
      listeners.clear();
      scroller.style.overflowAnchor = '';
    },
  };
}

/// The nearest ancestor that scrolls vertically (the viewer's body).
export function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return null;
}
