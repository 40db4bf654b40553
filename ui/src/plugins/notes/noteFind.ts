// The note's own search, over the text the editor shows rather than its Markdown.
import type { Node } from '@milkdown/kit/prose/model';

/// The first place at or after `from` in `doc` whose text holds `query` (lower case), within
/// one text block.
export function findInDoc(doc: Node, query: string, from: number): [number, number] | null {
  let found: [number, number] | null = null;
  doc.descendants((node, pos) => {
    if (found) return false;
    if (pos + node.nodeSize <= from) return false;
    if (!node.isTextblock) return true;
    let text = '';
    const at: number[] = [];
    node.forEach((child, offset) => {
      if (!child.isText) return;
      for (let k = 0; k < child.text!.length; k++) at.push(pos + 1 + offset + k);
      text += child.text!;
    });
    const lower = text.toLowerCase();
    let i = lower.indexOf(query);
    while (i >= 0 && at[i]! < from) i = lower.indexOf(query, i + 1);
    if (i >= 0) found = [at[i]!, at[i + query.length - 1]! + 1];
    return false;
  });
  return found;
}
