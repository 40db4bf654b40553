// Keeps the labels of ordered list items ("1.", "2.", …) in step with their places, and turns a
// bullet list whose first item is numbered into an ordered list. Only the top-level blocks a
// transaction touched are looked at: Milkdown's own version walks the whole document after every
// transaction, selection moves included, which on a large note costs more than the key press.
import type { Node } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey, type EditorState, type Transaction } from '@milkdown/kit/prose/state';
import { bulletListSchema, listItemSchema, orderedListSchema } from '@milkdown/kit/preset/commonmark';
import { $prose } from '@milkdown/kit/utils';

/// The ranges of the final document that the transactions changed.
export function changedRanges(transactions: readonly Transaction[]): [number, number][] {
  let ranges: [number, number][] = [];
  for (const tr of transactions) {
    for (const map of tr.mapping.maps) {
      ranges = ranges.map(([a, b]) => [map.map(a, -1), map.map(b, 1)]);
      map.forEach((_oldStart, _oldEnd, start, end) => {
        ranges.push([start, end]);
      });
    }
  }
  return ranges;
}

/// Each top-level block of `doc` that touches one of `ranges`, with its position and index.
export function touchedBlocks(doc: Node, ranges: [number, number][]): { node: Node; pos: number; index: number }[] {
  const out: { node: Node; pos: number; index: number }[] = [];
  if (!ranges.length) return out;
  doc.forEach((node, pos, index) => {
    const end = pos + node.nodeSize;
    if (ranges.some(([a, b]) => a <= end && b >= pos)) out.push({ node, pos, index });
  });
  return out;
}

export const listOrderPlugin = $prose((ctx) => {
  const relabel = (transactions: readonly Transaction[], _old: EditorState, state: EditorState) => {
    if (!state.selection || transactions.some((tr) => tr.getMeta('addToHistory') === false || !tr.isGeneric)) return null;
    if (!transactions.some((tr) => tr.docChanged)) return null;
    const ordered = orderedListSchema.type(ctx);
    const bullet = bulletListSchema.type(ctx);
    const item = listItemSchema.type(ctx);
    let tr = state.tr;
    let changed = false;

    const visit = (node: Node, pos: number, parent: Node | null, index: number) => {
      if (node.type === bullet) {
        const first = node.maybeChild(0);
        if (first?.type === item && first.attrs.listType === 'ordered') {
          changed = true;
          tr.setNodeMarkup(pos, ordered, { spread: true });
          node.forEach((child, offset, i) => {
            const label = `${i + 1}.`;
            if (child.type === item && child.attrs.label !== label) tr = tr.setNodeMarkup(pos + 1 + offset, undefined, { ...child.attrs, label });
          });
        }
      } else if (node.type === item && parent?.type === ordered) {
        const attrs = { ...node.attrs };
        const label = `${index + ((parent.attrs.order as number | undefined) ?? 1)}.`;
        let dirty = false;
        if (attrs.listType !== 'ordered') {
          attrs.listType = 'ordered';
          dirty = true;
        }
        if (attrs.label !== label) {
          attrs.label = label;
          dirty = true;
        }
        if (dirty) {
          tr = tr.setNodeMarkup(pos, undefined, attrs);
          changed = true;
        }
      }
    };

    for (const block of touchedBlocks(state.doc, changedRanges(transactions))) {
      visit(block.node, block.pos, state.doc, block.index);
      block.node.descendants((n, p, parent, i) => visit(n, block.pos + 1 + p, parent, i));
    }
    return changed ? tr.setMeta('addToHistory', false) : null;
  };
  return new Plugin({ key: new PluginKey('KORVANE_LIST_ORDER'), appendTransaction: relabel });
});
