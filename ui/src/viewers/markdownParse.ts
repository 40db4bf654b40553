// The page's side of the Markdown viewer's worker: the pieces of a document are parsed one at a
// time, those in view first, and their trees kept for the next drawing and the next read. A piece
// the parser has not finished within the deadline is given up (the worker is replaced) and shown
// as its plain text.
import type { Root } from 'hast';
import type { Piece } from './markdownPieces';

/// A parse of one piece taking longer than this is given up.
export const PARSE_DEADLINE_MS = 2000;
/// Trees kept for pieces that left the view (a few MB of text at most).
export const KEPT_TREES = 400;

export type Parsed = { tree: Root; size: number } | { failed: string };

/// What the queue needs of a worker (a test gives its own).
export type WorkerLike = {
  postMessage(message: { id: number; text: string; folder: string; split?: boolean }): void;
  terminate(): void;
  onmessage: ((e: { data: { id: number; tree?: Root; size?: number; pieces?: Piece[]; error?: string } }) => void) | null;
  onerror: ((e: unknown) => void) | null;
};

const keyOf = (text: string, folder: string) => `${folder}\u0000${text}`;

export class ParseQueue {
  private readonly done = new Map<string, Parsed>();
  private wanted: Array<{ key: string; text: string; folder: string }> = [];
  private busy: { id: number; key: string; timer: ReturnType<typeof setTimeout>; split?: (pieces: Piece[] | null) => void } | null = null;
  // A document to cut into pieces, before any piece is parsed; null gives up.
  private splitting: { text: string; done: (pieces: Piece[] | null) => void } | null = null;
  private worker: WorkerLike | null = null;
  private nextId = 1;
  private readonly listeners = new Set<() => void>();
  private closed = false;

  /// `release` takes back an idle worker when the queue closes, for the next viewer.
  constructor(
    private readonly spawn: () => WorkerLike,
    private readonly deadlineMs = PARSE_DEADLINE_MS,
    private readonly release: (w: WorkerLike) => void = (w) => w.terminate(),
  ) {}

  /// The piece's tree or failure; undefined while it waits.
  get(text: string, folder: string): Parsed | undefined {
    const key = keyOf(text, folder);
    const got = this.done.get(key);
    if (got) {
      // Kept as most recently used.
      this.done.delete(key);
      this.done.set(key, got);
    }
    return got;
  }

  /// The pieces to parse, the most wanted first; replaces the previous list.
  want(texts: readonly string[], folder: string) {
    this.wanted = texts.map((text) => ({ key: keyOf(text, folder), text, folder })).filter((w) => !this.done.has(w.key));
    this.pump();
  }

  /// The pieces of `text`, cut in the worker; null when it could not (the page cuts it then). A
  /// later call replaces one not started yet.
  split(text: string): Promise<Piece[] | null> {
    return new Promise((done) => {
      this.splitting?.done(null);
      this.splitting = { text, done };
      this.pump();
    });
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  close() {
    this.closed = true;
    this.splitting?.done(null);
    this.splitting = null;
    this.busy?.split?.(null);
    if (this.busy) clearTimeout(this.busy.timer);
    const w = this.worker;
    if (w && this.busy) w.terminate();
    else if (w) {
      w.onmessage = null;
      w.onerror = null;
      this.release(w);
    }
    this.busy = null;
    this.worker = null;
    this.listeners.clear();
  }

  private pump() {
    if (this.closed || this.busy) return;
    if (this.splitting) {
      const { text, done } = this.splitting;
      this.splitting = null;
      const worker = this.workerNow();
      if (!worker) return done(null);
      const id = this.nextId++;
      const timer = setTimeout(() => {
        if (this.busy?.id !== id) return;
        this.worker?.terminate();
        this.worker = null;
        this.busy = null;
        done(null);
        this.pump();
      }, this.deadlineMs);
      this.busy = { id, key: '', timer, split: done };
      worker.postMessage({ id, text, folder: '', split: true });
      return;
    }
    let next = this.wanted.shift();
    while (next && this.done.has(next.key)) next = this.wanted.shift();
    if (!next) return;
    const worker = this.workerNow();
    if (!worker) {
      this.settle(next.key, { failed: 'no worker' });
      return;
    }
    const id = this.nextId++;
    const key = next.key;
    const timer = setTimeout(() => {
      if (this.busy?.id !== id) return;
      // The parser is stuck on this piece: only a new worker gets the others parsed.
      this.worker?.terminate();
      this.worker = null;
      this.busy = null;
      this.settle(key, { failed: 'deadline' });
    }, this.deadlineMs);
    this.busy = { id, key, timer };
    worker.postMessage({ id, text: next.text, folder: next.folder });
  }

  private workerNow(): WorkerLike | null {
    if (this.worker) return this.worker;
    try {
      const w = this.spawn();
      w.onmessage = (e) => {
        const b = this.busy;
        if (!b || e.data.id !== b.id) return;
        clearTimeout(b.timer);
        this.busy = null;
        if (b.split) {
          b.split(e.data.pieces ?? null);
          this.pump();
          return;
        }
        this.settle(b.key, e.data.tree ? { tree: e.data.tree, size: e.data.size ?? 0 } : { failed: e.data.error ?? 'parse' });
      };
      w.onerror = () => {
        // A worker that cannot run (its script did not load): every piece shows as text.
        const b = this.busy;
        if (b) clearTimeout(b.timer);
        this.busy = null;
        w.terminate();
        if (this.worker === w) this.worker = null;
        if (b?.split) {
          b.split(null);
          this.pump();
        } else if (b) this.settle(b.key, { failed: 'worker' });
      };
      this.worker = w;
      return w;
    } catch {
      return null;
    }
  }

  private settle(key: string, parsed: Parsed) {
    this.done.set(key, parsed);
    while (this.done.size > KEPT_TREES) this.done.delete(this.done.keys().next().value!);
    this.listeners.forEach((l) => l());
    this.pump();
  }
}
