// The thumbnails' progress files, read together. Every thumbnail reads its files on the tick of
// the clock they share, so the reads asked for within one task go to the back end as one call:
// one call each made 46 calls a tick with 23 thumbnails, whose messages and answers the window's
// loop and the page's thread took in one burst every 900 ms, with any other invoke of that
// moment waiting behind them.
import { readTextFiles } from '../ipc';

type ReadMany = (paths: string[]) => Promise<Array<string | null>>;

/// A reader of many paths that joins the reads asked for in the same task into one call of
/// `readMany`; each asker gets its own paths' texts, in its order. A call that fails answers
/// null for each of its paths.
export function joinedReads(readMany: ReadMany): ReadMany {
  let waiting: Array<{ paths: string[]; answer: (texts: Array<string | null>) => void }> = [];
  const flush = () => {
    const batch = waiting;
    waiting = [];
    const all = [...new Set(batch.flatMap((w) => w.paths))];
    void readMany(all)
      .catch(() => all.map(() => null))
      .then((texts) => {
        const byPath = new Map(all.map((p, i) => [p, texts[i] ?? null]));
        for (const w of batch) w.answer(w.paths.map((p) => byPath.get(p) ?? null));
      });
  };
  return (paths) =>
    new Promise((answer) => {
      if (waiting.length === 0) queueMicrotask(flush);
      waiting.push({ paths, answer });
    });
}

/// The thumbnails' reader of their progress files.
export const readStatusFiles = joinedReads(readTextFiles);
