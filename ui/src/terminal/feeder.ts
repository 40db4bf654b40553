// Hands output to the emulators a slice at a time and a few emulators at a time, round robin.
// Each emulator parses in tasks of up to 12 ms of its own; two dozen busy terminals fed directly
// would queue two dozen such tasks back to back, and every other task of the page (an answer of
// the back end, a frame) would wait behind all of them. Fed this way, at most a few parse tasks
// wait at any time. The next slice goes out from a message task: a chain of timers would be
// clamped to 4 ms a step after a few steps. A terminal alone in line is handed its next slice
// right away.

/// Bytes handed over at once (16 and 32 KiB measured slower with two dozen busy terminals).
export const FEED_SLICE = 64 * 1024;
/// Slices being parsed at once.
export const FEED_LANES = 4;

/// Writes one slice to a target and calls done once it is parsed.
export type SliceWriter<T> = (target: T, slice: Uint8Array, done: () => void) => void;

interface Delivery {
  bytes: Uint8Array;
  /// Called once the delivery's last byte is parsed.
  settle: () => void;
}

export class Feeder<T> {
  private readonly queues = new Map<T, Delivery[]>();
  private readonly writing = new Set<T>();
  private readonly wake: () => void;

  constructor(
    private readonly write: SliceWriter<T>,
    private readonly slice = FEED_SLICE,
    private readonly lanes = FEED_LANES,
    schedule?: (fn: () => void) => void,
  ) {
    if (schedule) {
      this.wake = () => schedule(() => this.fill());
    } else {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => this.fill();
      this.wake = () => channel.port2.postMessage(0);
    }
  }

  /// Settles once the bytes are parsed: the shell sends the next delivery only then, so a busy
  /// page holds a fast program back instead of piling its output up in the page.
  push(target: T, bytes: Uint8Array): Promise<void> {
    if (bytes.length === 0) return Promise.resolve();
    return new Promise<void>((settle) => {
      const q = this.queues.get(target);
      const d = { bytes, settle };
      if (q) q.push(d);
      else this.queues.set(target, [d]);
      this.fill();
    });
  }

  /// Forgets a target's waiting bytes; a target gone for good never calls back, so its lane
  /// is free again.
  drop(target: T): void {
    // Nobody waits on a terminal that is gone: its deliveries count as done.
    for (const d of this.queues.get(target) ?? []) d.settle();
    this.queues.delete(target);
    this.writing.delete(target);
  }

  /// Bytes waiting for a target, not yet handed over.
  waiting(target: T): number {
    return (this.queues.get(target) ?? []).reduce((n, d) => n + d.bytes.length, 0);
  }

  private fill(): void {
    while (this.writing.size < this.lanes) {
      // The first target in line that is not parsing a slice already: one slice each keeps
      // every target's bytes in order.
      let found: [T, Delivery[]] | null = null;
      for (const item of this.queues) {
        if (!this.writing.has(item[0])) {
          found = item;
          break;
        }
      }
      if (!found) return;
      this.start(found[0], found[1]);
    }
  }

  private start(target: T, q: Delivery[]): void {
    // Round robin: the target goes to the back of the line.
    this.queues.delete(target);
    const parts: Uint8Array[] = [];
    const finished: Array<() => void> = [];
    let size = 0;
    while (q.length > 0 && size < this.slice) {
      const head = q[0] as Delivery;
      const room = this.slice - size;
      if (head.bytes.length <= room) {
        parts.push(head.bytes);
        size += head.bytes.length;
        finished.push(head.settle);
        q.shift();
      } else {
        parts.push(head.bytes.subarray(0, room));
        head.bytes = head.bytes.subarray(room);
        size += room;
      }
    }
    if (q.length > 0) this.queues.set(target, q);
    const slice = parts.length === 1 ? (parts[0] as Uint8Array) : concat(parts, size);
    this.writing.add(target);
    this.write(target, slice, () => {
      for (const settle of finished) settle();
      if (!this.writing.delete(target)) return;
      // With nobody else in line the target goes straight on with its next slice, from inside
      // the emulator's own write pass: that pass bounds its time per task by itself, and a hop
      // through a task of our own would let a frame be drawn after every slice.
      const rest = this.queues.get(target);
      if (rest && !this.othersWaiting(target)) {
        this.start(target, rest);
        return;
      }
      this.wake();
    });
  }

  /// Whether a target other than `target` has bytes and no slice being parsed.
  private othersWaiting(target: T): boolean {
    for (const other of this.queues.keys()) if (other !== target && !this.writing.has(other)) return true;
    return false;
  }
}

function concat(parts: Uint8Array[], size: number): Uint8Array {
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
