// The Markdown viewer's worker: parses one piece of a document at a time, off the page's thread.
import { parseCounted } from './markdownTree';

type Ask = { id: number; text: string; folder: string };

self.onmessage = (e: MessageEvent<Ask>) => {
  const { id, text, folder } = e.data;
  try {
    self.postMessage({ id, ...parseCounted(text, folder) });
  } catch (err) {
    self.postMessage({ id, error: err instanceof Error ? err.message : String(err) });
  }
};
