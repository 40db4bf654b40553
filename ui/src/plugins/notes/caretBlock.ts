// The top-level blocks holding the ends of the selection carry the class "note-caret-block".
// In a long note that is one editor, the note's stylesheet lets the browser skip laying out and
// painting blocks out of sight; the blocks being edited are always laid out, so the browser's own typing and caret placement work
// in them even before they were scrolled to.
import type { Node } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState } from '@milkdown/kit/prose/state';
import { Decoration, DecorationSet } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';

export const CARET_BLOCK_CLASS = 'note-caret-block';

/// The [from, to) spans of the top-level blocks holding the positions, without repeats.
export function caretBlocks(doc: Node, positions: number[]): [number, number][] {
  const out: [number, number][] = [];
  for (const p of positions) {
    const $p = doc.resolve(Math.max(0, Math.min(p, doc.content.size)));
    const index = $p.index(0);
    if (index >= doc.childCount) continue;
    const from = $p.posAtIndex(index, 0);
    if (out.some(([f]) => f === from)) continue;
    out.push([from, from + doc.child(index).nodeSize]);
  }
  return out;
}

const key = new PluginKey<DecorationSet>('KORVANE_CARET_BLOCK');

const decorate = (state: EditorState) =>
  DecorationSet.create(
    state.doc,
    caretBlocks(state.doc, [state.selection.from, state.selection.to]).map(([from, to]) => Decoration.node(from, to, { class: CARET_BLOCK_CLASS })),
  );

export const caretBlockPlugin = $prose(
  () =>
    new Plugin<DecorationSet>({
      key,
      state: {
        init: (_, state) => decorate(state),
        apply: (tr, set, _old, state) => (tr.docChanged || tr.selectionSet ? decorate(state) : set),
      },
      props: { decorations: (state) => key.getState(state) },
    }),
);
