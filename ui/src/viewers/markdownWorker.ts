// The Markdown viewer's worker: cuts a long document into its pieces and parses one piece at a
// time, off the page's thread.
import { splitPieces } from './markdownPieces';
import { parseCounted } from './markdownTree';

type Ask = { id: number; text: string; folder: string; split?: boolean };

self.onmessage = (e: MessageEvent<Ask>) => {
  const { id, text, folder, split } = e.data;
  try {
    self.postMessage(split ? { id, pieces: splitPieces(text) } : { id, ...parseCounted(text, folder) });
  } catch (err) {
    self.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
};
