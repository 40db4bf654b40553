// Gives every heading with text an anchor id from its text ("-#2", "-#3", … for repeats), as
// Milkdown's own heading plugin does, at a cost a long note can bear on every key: the id of a
// heading is worked out once per heading node, only blocks that can hold headings are entered,
// and the ids are set in the same update as the change that needed them.
import type { Node } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { headingIdGenerator, headingSchema } from '@milkdown/kit/preset/commonmark';
import { $prose } from '@milkdown/kit/utils';

/// The steps that bring the headings of `doc` to their ids, or null when all are right.
export function headingIdSteps(state: EditorState, heading: Node['type'], slug: (node: Node) => string): Transaction | null {
  const seen = new Map<string, number>();
  const out: { tr: Transaction | null } = { tr: null };
  state.doc.descendants((node, pos) => {
    if (node.type !== heading) return !node.isTextblock && !node.isAtom;
    const base = slug(node);
    if (!base) return false;
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    const id = n > 1 ? `${base}-#${n}` : base;
    if (node.attrs.id !== id) (out.tr ??= state.tr).setNodeMarkup(pos, undefined, { ...node.attrs, id });
    return false;
  });
  return out.tr && out.tr.setMeta('addToHistory', false);
}

export const headingIdPlugin = $prose((ctx) => {
  const slugs = new WeakMap<Node, string>();
  const slug = (node: Node) => {
    let s = slugs.get(node);
    if (s === undefined) {
      s = node.textContent.trim().length === 0 ? '' : ctx.get(headingIdGenerator.key)(node);
      slugs.set(node, s);
    }
    return s;
  };
  let view: EditorView | null = null;
  return new Plugin({
    key: new PluginKey('KORVANE_HEADING_ID'),
    view(v) {
      view = v;
      const tr = headingIdSteps(v.state, headingSchema.type(ctx), slug);
      if (tr) v.dispatch(tr);
      return { destroy: () => (view = null) };
    },
    appendTransaction(transactions, _old, state) {
      if (view?.composing || !transactions.some((tr) => tr.docChanged)) return null;
      return headingIdSteps(state, headingSchema.type(ctx), slug);
    },
  });
});
