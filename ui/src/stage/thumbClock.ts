// One clock for every thumbnail's readings. Each thumbnail on a timer of its own read its
// terminal at its own moment, so two dozen busy thumbnails changed the page two dozen times in
// every period, each change a frame of its own to lay out, paint and composite (in software
// under Xvfb), and the answers of the back end waited behind those frames. On one clock they
// read in the same task, their changes are rendered together, and the period costs one frame.

/// Calls `fn` every `ms` milliseconds, on the same tick as every other reader of the same period;
/// answers the function that stops it. A reader that throws does not stop the others.
export function onThumbTick(fn: () => void, ms: number): () => void {
  let clock = clocks.get(ms);
  if (!clock) {
    const readers = new Set<() => void>();
    const timer = setInterval(() => {
      for (const read of [...readers]) {
        try {
          read();
        } catch (err) {
          console.error('[korvane] thumbnail reading', err);
        }
      }
    }, ms);
    clock = { readers, timer };
    clocks.set(ms, clock);
  }
  const own = clock;
  // The same function may read twice (two thumbnails of one session): each subscription counts.
  const read = () => fn();
  own.readers.add(read);
  return () => {
    own.readers.delete(read);
    if (own.readers.size > 0 || clocks.get(ms) !== own) return;
    clearInterval(own.timer);
    clocks.delete(ms);
  };
}

const clocks = new Map<number, { readers: Set<() => void>; timer: ReturnType<typeof setInterval> }>();

/// When a reading repeated on the clock is due: every tick at first, and after each read that
/// found nothing new half as often, down to once in `maxStride` ticks; `reset` makes the next
/// tick read and the ones after it again.
export class ReadPace {
  private stride = 1;
  private wait = 0;

  constructor(private readonly maxStride: number) {}

  /// Whether this tick reads; called once a tick.
  due(): boolean {
    if (this.wait > 0) {
      this.wait--;
      return false;
    }
    return true;
  }

  /// The read of this tick answered, with something new or not.
  read(changed: boolean): void {
    this.stride = changed ? 1 : Math.min(this.stride * 2, this.maxStride);
    this.wait = this.stride - 1;
  }

  reset(): void {
    this.stride = 1;
    this.wait = 0;
  }
}
