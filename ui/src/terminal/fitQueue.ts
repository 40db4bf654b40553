/// Terminals to fit to their boxes after a layout change, fitted one at a time, each in a task of
/// its own that starts after the next frame. A fit that changes the columns re-wraps the whole
/// scroll-back (about 100 ms for a full one on a busy machine): run in the frame, it held back
/// the painting of the very change that moved the terminals, and one task for all of them held
/// back every status that arrived meanwhile. The order is the order of the first request; a key
/// asked for again while waiting keeps its place and is fitted once.
export interface FitSchedule {
  /// Runs `fn` in the next frame (before it is painted).
  frame(fn: () => void): void;
  /// Runs `fn` in a task of its own.
  task(fn: () => void): void;
}

export const pageSchedule: FitSchedule = {
  frame: (fn) => void requestAnimationFrame(fn),
  task: (fn) => void setTimeout(fn, 0),
};

export class FitQueue<K> {
  private readonly waiting = new Set<K>();
  private armed = false;

  constructor(
    private readonly fit: (key: K) => void,
    private readonly schedule: FitSchedule = pageSchedule,
  ) {}

  request(key: K): void {
    this.waiting.add(key);
    this.arm();
  }

  /// Forgets a waiting key (its terminal went away or needs no fit any more).
  drop(key: K): void {
    this.waiting.delete(key);
  }

  has(key: K): boolean {
    return this.waiting.has(key);
  }

  private arm(): void {
    if (this.armed) return;
    this.armed = true;
    // After the frame: the frame that shows the new layout is painted first.
    this.schedule.frame(() => this.schedule.task(this.next));
  }

  private readonly next = (): void => {
    this.armed = false;
    const first = this.waiting.values().next();
    if (first.done) return;
    this.waiting.delete(first.value);
    try {
      this.fit(first.value);
    } finally {
      // The next one waits for a frame too: what arrived during this fit is drawn before it.
      if (this.waiting.size > 0) this.arm();
    }
  };
}
