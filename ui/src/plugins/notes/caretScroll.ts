// Brings the caret into view in the frame after a change instead of during it. ProseMirror
// measures the caret right after every change that asks to be scrolled to (every typed key): a
// layout forced in the middle of the key, then a walk over every element up to the page with a
// computed style and a box read for each. Measured in the next animation frame, the layout is the
// one the frame does anyway, and only the elements between the caret and the note's own scroller
// are looked at, with the same margins as ProseMirror's.
import { NodeSelection } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';

const MARGIN = 5;

type Box = { left: number; right: number; top: number; bottom: number };

/// How far `box` must move for `rect` to be within it, with the margin, on one axis.
export function moveInto(rect: Box, box: Box, axis: 'y' | 'x'): number {
  const [lo, hi] = axis === 'y' ? (['top', 'bottom'] as const) : (['left', 'right'] as const);
  if (rect[lo] < box[lo]) return rect[lo] - box[lo] - MARGIN;
  if (rect[hi] > box[hi]) return rect[hi] - rect[lo] > box[hi] - box[lo] ? rect[lo] + MARGIN - box[lo] : rect[hi] - box[hi] + MARGIN;
  return 0;
}

/// Scrolls the elements from the caret of `view` up to `root`, `root` included, so that the caret
/// is in view in each.
export function scrollCaretIntoView(view: EditorView, root: HTMLElement): void {
  // As ProseMirror does, only an editor that holds the page's selection is scrolled to: one left
  // since it asked (a jump or Ctrl+End into another part) keeps the view where it went.
  const focus = view.dom.ownerDocument.getSelection()?.focusNode ?? null;
  if (!focus || !view.dom.contains(focus)) return;
  const sel = view.state.selection;
  let rect: Box;
  if (sel instanceof NodeSelection) {
    const dom = view.nodeDOM(sel.from);
    if (!(dom instanceof Element)) return;
    rect = dom.getBoundingClientRect();
  } else {
    rect = view.coordsAtPos(sel.head, 1);
  }
  // A caret without a box (in something not shown) is not scrolled to.
  if (!rect.top && !rect.bottom && !rect.left && !rect.right) return;
  let el: Element | null = focus instanceof Element ? focus : focus.parentElement;
  for (; el; el = el.parentElement) {
    if (el === root || el.scrollHeight > el.clientHeight || el.scrollWidth > el.clientWidth) {
      const r = el.getBoundingClientRect();
      // The box without its scrollbars.
      const box = { left: r.left, top: r.top, right: r.left + el.clientWidth, bottom: r.top + el.clientHeight };
      const dy = moveInto(rect, box, 'y');
      const dx = moveInto(rect, box, 'x');
      if (dx || dy) {
        const x = el.scrollLeft;
        const y = el.scrollTop;
        if (dy) el.scrollTop += dy;
        if (dx) el.scrollLeft += dx;
        const mx = el.scrollLeft - x;
        const my = el.scrollTop - y;
        rect = { left: rect.left - mx, right: rect.right - mx, top: rect.top - my, bottom: rect.bottom - my };
      }
    }
    if (el === root) break;
  }
}

/// The editors whose caret is to be brought into view in the next frame: `ask` is the editor's
/// `handleScrollToSelection`.
export function caretScroller(root: HTMLElement) {
  const waiting = new Set<EditorView>();
  let frame = 0;
  const run = () => {
    frame = 0;
    for (const view of waiting) if (!view.isDestroyed) scrollCaretIntoView(view, root);
    waiting.clear();
  };
  return {
    ask(view: EditorView): boolean {
      waiting.add(view);
      frame ||= requestAnimationFrame(run);
      return true;
    },
    cancel() {
      cancelAnimationFrame(frame);
      frame = 0;
      waiting.clear();
    },
  };
}
