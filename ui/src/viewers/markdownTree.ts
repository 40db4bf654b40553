// The Markdown viewer's parse, from text to the tree the page renders. It runs in the viewer's
// worker (markdownWorker.ts), so that a document the parser is slow on never holds the page.
import type { Element, Root, RootContent } from 'hast';
import { urlAttributes } from 'html-url-attributes';
import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { unified } from 'unified';
import { previewAddress, resolveRelative, safeAddress } from './markdownLinks';
import { MAX_NESTING, nestingDepth } from './markdownPieces';

const processor = unified().use(remarkParse).use(remarkGfm).use(remarkRehype, { allowDangerousHtml: true });

/// The address a link or an image keeps: "" for a scheme outside the list; a relative image
/// loads through the file-preview scheme from the folder of the file shown.
export function viewerAddress(url: string, key: string, folder: string): string {
  const kept = safeAddress(url);
  if (key !== 'src' || !kept) return kept;
  const target = resolveRelative(kept, folder);
  return target ? previewAddress(target) : kept;
}

/// The rendered tree of `text`: raw HTML turned into its literal text, every address passed
/// through viewerAddress, positions kept on headings only (their ids are looked up by line).
/// Throws for a text that nests too deep.
export function parseMarkdown(text: string, folder: string): Root {
  return parseCounted(text, folder).tree;
}

/// The tree and the number of its elements, which the page draws a few thousand at a time.
export function parseCounted(text: string, folder: string): { tree: Root; size: number } {
  if (nestingDepth(text) > MAX_NESTING) throw new Error('nested too deep');
  const tree = processor.runSync(processor.parse(text)) as Root;
  return { tree, size: tidy(tree, folder) };
}

const HEADING = /^h[1-6]$/;

// A loop over an explicit stack: the tree can be as deep as the document nests. The number of
// elements.
function tidy(root: Root, folder: string): number {
  let size = 0;
  const stack: Array<Root | Element> = [root];
  delete root.position;
  for (let parent = stack.pop(); parent; parent = stack.pop()) {
    const children = parent.children as RootContent[];
    for (let i = 0; i < children.length; i++) {
      const node = children[i]!;
      if (node.type === 'raw') {
        children[i] = { type: 'text', value: node.value };
        continue;
      }
      if (node.type !== 'element') {
        delete node.position;
        continue;
      }
      if (!HEADING.test(node.tagName)) delete node.position;
      for (const key in urlAttributes) {
        if (!Object.hasOwn(urlAttributes, key) || !Object.hasOwn(node.properties, key)) continue;
        const test = urlAttributes[key];
        if (test === null || test!.includes(node.tagName)) node.properties[key] = viewerAddress(String(node.properties[key] || ''), key, folder);
      }
      size += 1;
      stack.push(node);
    }
  }
  return size;
}
