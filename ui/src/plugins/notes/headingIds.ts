// Gives every heading with text an anchor id from its text ("-#2", "-#3", … for repeats), as
// Milkdown's own heading plugin does, at a cost a long note can bear on every key: what a
// top-level block holds is worked out once per block node, blocks whose headings are right are
// passed over, and the ids are set in the same update as the change that needed them.
import type { Node, NodeType } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { headingIdGenerator, headingSchema } from '@milkdown/kit/preset/commonmark';
import { $prose } from '@milkdown/kit/utils';

/// The headings of a block, in order: the base id from its text ('' for an empty heading) and
/// the id it has.
type Headings = { base: string; id: unknown }[];

export class HeadingIds {
  private readonly blocks = new WeakMap<Node, Headings>();
  constructor(
    private readonly heading: NodeType,
    private readonly base: (node: Node) => string,
  ) {}

  private baseOf(node: Node): string {
    return node.textContent.trim().length === 0 ? '' : this.base(node);
  }

  private headings(block: Node): Headings {
    let h = this.blocks.get(block);
    if (!h) {
      h = [];
      const add = (n: Node) => h!.push({ base: this.baseOf(n), id: n.attrs.id });
      if (block.type === this.heading) add(block);
      else if (!block.isTextblock)
        block.descendants((n) => {
          if (n.type === this.heading) add(n);
          return !n.isTextblock && !n.isAtom;
        });
      this.blocks.set(block, h);
    }
    return h;
  }

  private static next(seen: Map<string, number>, base: string): string {
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    return n > 1 ? `${base}-#${n}` : base;
  }

  /// The counts of each base id over the headings of `doc`.
  counts(doc: Node): Map<string, number> {
    const seen = new Map<string, number>();
    doc.forEach((block) => {
      for (const h of this.headings(block)) if (h.base) HeadingIds.next(seen, h.base);
    });
    return seen;
  }

  /// The steps that bring the headings of `state` to their ids, numbered on from the counts
  /// `before` of the headings ahead of it, or null when all are right.
  steps(state: EditorState, before: ReadonlyMap<string, number> = new Map()): Transaction | null {
    // The counts ahead hold every title of the note before this part: they are read through,
    // never copied, so a key at the end of a long note costs what one near its start does.
    const own = new Map<string, number>();
    const next = (base: string) => {
      const n = (own.get(base) ?? before.get(base) ?? 0) + 1;
      own.set(base, n);
      return n > 1 ? `${base}-#${n}` : base;
    };
    let tr: Transaction | null = null;
    state.doc.forEach((block, offset) => {
      const hs = this.headings(block);
      if (!hs.length) return;
      const want = hs.map((h) => (h.base ? next(h.base) : h.id));
      if (want.every((id, i) => id === hs[i]!.id)) return;
      let i = 0;
      const fix = (n: Node, pos: number) => {
        const id = want[i++];
        if (n.attrs.id !== id) tr = (tr ?? state.tr).setNodeMarkup(pos, undefined, { ...n.attrs, id });
      };
      if (block.type === this.heading) fix(block, offset);
      else
        block.descendants((n, p) => {
          if (n.type === this.heading) fix(n, offset + 1 + p);
          return !n.isTextblock && !n.isAtom;
        });
    });
    return tr === null ? null : (tr as Transaction).setMeta('addToHistory', false);
  }
}

export const headingIdsKey = new PluginKey<HeadingIds>('KORVANE_HEADING_ID');

/// `before` gives the counts of the headings in the parts of the note ahead of this editor's.
export const headingIdPlugin = (before: () => ReadonlyMap<string, number>) =>
  $prose((ctx) => {
    let view: EditorView | null = null;
    let ids: HeadingIds | null = null;
    const get = () => (ids ??= new HeadingIds(headingSchema.type(ctx), (n) => ctx.get(headingIdGenerator.key)(n)));
    return new Plugin<HeadingIds>({
      key: headingIdsKey,
      state: { init: get, apply: (_tr, value) => value },
      view(v) {
        view = v;
        const tr = get().steps(v.state, before());
        if (tr) v.dispatch(tr);
        return { destroy: () => (view = null) };
      },
      appendTransaction(transactions, _old, state) {
        if (view?.composing || !transactions.some((tr) => tr.docChanged)) return null;
        return get().steps(state, before());
      },
    });
  });
