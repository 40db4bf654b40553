// Hands output to the emulators a slice at a time, one emulator at a time, and keeps the page's
// thread for everything else. An emulator left to itself parses in tasks of 12 ms and more, and
// a few busy ones queue such tasks back to back: an answer of the back end, a key press or a
// frame then waits behind all of them (with two dozen streaming thumbnails, invokes waited about
// 70 ms at the 95th percentile: bench/window_bench). Here slices are cut to a few
// milliseconds of parsing at the rate measured, one task parses for at most taskMs, a frame is
// let through at least every frameGapMs, the terminals on screen go first, and the ones
// nobody sees (thumbnails keep theirs off screen) get at most hiddenShare of the thread; what
// they cannot parse waits with the back end, which skips them to the live screen once it has
// waited too long. The next slice goes out from a message task: a chain of timers would be
// clamped to 4 ms a step after a few steps.

export interface FeedTuning {
  /// Parse time a slice is cut for, at the rate measured.
  sliceMs: number;
  minSlice: number;
  maxSlice: number;
  /// Parse time in one task before the thread is given back.
  taskMs: number;
  /// The longest the feeder holds the page's next frame back.
  frameGapMs: number;
  /// The share of the thread's time the hidden terminals may have, together.
  hiddenShare: number;
  /// Bytes parsed per millisecond until a rate is measured. Low on purpose: the page's first
  /// output runs the emulator's code cold, some fifty times slower than it will once compiled,
  /// and one slice is one task.
  firstRate: number;
  /// After this long without parsing, slices are cut at firstRate again until measured: the
  /// emulator's code may have gone cold meanwhile (after a few seconds of other work in the
  /// window, the first slice of a flood, cut at the rate the previous one ended with, took ten
  /// times as long and more).
  coldAfterMs: number;
  /// Once less than this waits for a terminal on screen, its deliveries count as read: the next
  /// one is on its way while these are parsed, instead of after.
  lowWater: number;
}

export const FEED_TUNING: FeedTuning = {
  sliceMs: 3,
  minSlice: 1024,
  maxSlice: 256 * 1024,
  taskMs: 6,
  frameGapMs: 50,
  hiddenShare: 0.8,
  firstRate: 300,
  coldAfterMs: 1000,
  lowWater: 512 * 1024,
};

/// Writes one slice to a target, calls begun when the emulator starts on it (the slice may wait
/// for a task of the emulator's first) and done once it is parsed.
export type SliceWriter<T> = (target: T, slice: Uint8Array, begun: () => void, done: () => void) => void;

/// The page's clock and its ways of going on later.
export interface FeedPacing {
  now(): number;
  /// Runs fn in a task of its own, behind what already waits.
  task(fn: () => void): void;
  /// Runs fn once the current task is over.
  afterTask(fn: () => void): void;
  /// Runs fn after `ms`.
  later(fn: () => void, ms: number): void;
  /// Milliseconds since the page last drew a frame; 0 where it draws none (a hidden page).
  sinceFrame(): number;
  /// Runs fn once the page has drawn its next frame.
  frame(fn: () => void): void;
}

interface Delivery {
  bytes: Uint8Array;
  /// Called once the delivery's last byte is parsed.
  settle: () => void;
}

const ESC = 0x1b;
const RIS_FINAL = 0x63; // "c"

/// Where the last full terminal reset (ESC c) in `bytes` begins; -1 when there is none.
export function lastReset(bytes: Uint8Array): number {
  for (let at = bytes.lastIndexOf(RIS_FINAL); at > 0; at = bytes.lastIndexOf(RIS_FINAL, at - 1)) {
    if (bytes[at - 1] === ESC) return at - 1;
  }
  return -1;
}

export class Feeder<T> {
  /// Targets with bytes waiting, in turn order.
  private readonly queues = new Map<T, Delivery[]>();
  /// The target parsing a slice, and whether a wake-up is on its way.
  private busy: T | null = null;
  private woken = false;
  /// Bytes parsed per millisecond, measured.
  private rate: number;
  /// Milliseconds of parsing the hidden terminals may still spend, and when it was counted.
  private hiddenCredit = 0;
  private hiddenAt: number;
  /// When the current task's parsing began; reset once the task is over.
  private taskStart = -1;
  /// When the feed last stopped for a frame.
  private gatedAt = -Infinity;
  /// When the last slice was parsed.
  private parsedAt = -Infinity;

  constructor(
    private readonly write: SliceWriter<T>,
    private readonly shown: (target: T) => boolean,
    private readonly pacing: FeedPacing = pagePacing(),
    private readonly tuning: FeedTuning = FEED_TUNING,
  ) {
    this.rate = tuning.firstRate;
    this.hiddenCredit = tuning.taskMs;
    this.hiddenAt = pacing.now();
  }

  /// Settles once the bytes are parsed, or for a terminal on screen once less than lowWater of
  /// its output waits: the shell sends the next delivery only then, so a busy page holds a fast
  /// program back instead of piling its output up in the page.
  push(target: T, bytes: Uint8Array): Promise<void> {
    if (bytes.length === 0) return Promise.resolve();
    return new Promise<void>((settle) => {
      let q = this.queues.get(target);
      // A full reset makes what came before it invisible: a terminal that is behind (the back
      // end resynchronises one that fell too far behind) skips straight to it.
      const reset = lastReset(bytes);
      if (reset >= 0) {
        for (const d of q ?? []) d.settle();
        if (q) q.length = 0;
        if (reset > 0) bytes = bytes.subarray(reset);
      }
      const d = { bytes, settle };
      if (q) q.push(d);
      else this.queues.set(target, (q = [d]));
      this.pump();
    });
  }

  /// Forgets a target's waiting bytes; a target gone for good never calls back, so the feed
  /// goes on with the others.
  drop(target: T): void {
    // Nobody waits on a terminal that is gone: its deliveries count as done.
    for (const d of this.queues.get(target) ?? []) d.settle();
    this.queues.delete(target);
    if (this.busy === target) {
      this.busy = null;
      this.wake();
    }
  }

  /// Bytes waiting for a target, not yet handed over.
  waiting(target: T): number {
    return (this.queues.get(target) ?? []).reduce((n, d) => n + d.bytes.length, 0);
  }

  private wake(): void {
    if (this.woken) return;
    this.woken = true;
    this.pacing.task(() => {
      this.woken = false;
      this.pump();
    });
  }

  private pump(): void {
    if (this.busy !== null || this.woken) return;
    const next = this.pick();
    if (next === null) return;
    if (typeof next === 'number') {
      this.woken = true;
      this.pacing.later(() => {
        this.woken = false;
        this.pump();
      }, next);
      return;
    }
    // At most once per gap: where frames come late for reasons of their own (a compositor that
    // draws in software on busy cores), waiting for each of them would stall the parse too.
    // Waiting for those too is kept: on two busy cores the page's idle thread is time for the
    // compositor, and a feed that went on instead parsed no faster in the window and left the
    // largest frame gap no shorter (bench/window_bench).
    const now = this.pacing.now();
    if (this.pacing.sinceFrame() > this.tuning.frameGapMs && now - this.gatedAt > this.tuning.frameGapMs) {
      this.gatedAt = now;
      this.woken = true;
      this.pacing.frame(() => {
        this.woken = false;
        this.pump();
      });
      return;
    }
    this.start(next);
  }

  /// The next target: the first one on screen in line, else the first hidden one while the
  /// hidden ones have time left; or how long to wait until they have. A hidden terminal never
  /// takes a turn from one on screen: measured with two dozen busy thumbnails, any share they
  /// were given then came out of the shown pane's deliveries too (their bytes travel in the
  /// same pulls), and the pane fell behind and was resynchronised.
  private pick(): T | number | null {
    let hidden: T | null = null;
    for (const [target, q] of this.queues) {
      if (q.length === 0) continue;
      if (this.shown(target)) return target;
      hidden ??= target;
    }
    if (hidden === null) return null;
    const credit = this.refillHidden();
    return credit > 0 ? hidden : Math.ceil(-credit / this.tuning.hiddenShare) + 1;
  }

  private refillHidden(): number {
    const now = this.pacing.now();
    // A short burst may borrow a little; idle time does not pile up into a long one.
    this.hiddenCredit = Math.min(this.tuning.taskMs, this.hiddenCredit + (now - this.hiddenAt) * this.tuning.hiddenShare);
    this.hiddenAt = now;
    return this.hiddenCredit;
  }

  private start(target: T): void {
    const q = this.queues.get(target) as Delivery[];
    // Round robin: the target goes to the back of the line.
    this.queues.delete(target);
    if (this.pacing.now() - this.parsedAt > this.tuning.coldAfterMs) this.rate = Math.min(this.rate, this.tuning.firstRate);
    const limit = Math.round(Math.min(this.tuning.maxSlice, Math.max(this.tuning.minSlice, this.rate * this.tuning.sliceMs)));
    const parts: Uint8Array[] = [];
    const finished: Array<() => void> = [];
    let size = 0;
    while (q.length > 0 && size < limit) {
      const head = q[0] as Delivery;
      const room = limit - size;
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
    // Only for the terminals on screen: the hidden ones' output would just pile up in the page,
    // and every pull would carry it, the shown ones' bytes behind it.
    if (this.shown(target) && q.reduce((n, d) => n + d.bytes.length, 0) < this.tuning.lowWater) {
      for (const settle of finished) settle();
      for (const d of q) d.settle();
    }
    const slice = parts.length === 1 ? (parts[0] as Uint8Array) : concat(parts, size);
    this.busy = target;
    // Every slice is timed from the moment the emulator starts on it: what it waited before
    // (the emulator's own task, whatever queued ahead of that) is no parse time.
    let began = this.pacing.now();
    const begun = () => {
      began = this.pacing.now();
    };
    this.write(target, slice, begun, () => {
      if (this.busy !== target) return; // dropped meanwhile
      this.busy = null;
      for (const settle of finished) settle();
      const now = this.pacing.now();
      const ms = now - began;
      this.parsedAt = now;
      this.measure(size, ms);
      this.parsed(target, now, ms);
    });
  }

  /// A slice that parsed at less than half the rate expected (cold code, a collection) sets the
  /// rate at once, so that the next one is cut to sliceMs again; others move it gradually. A
  /// slice too quick for the page's clock (WebKit's counts whole milliseconds) doubles it.
  private measure(size: number, ms: number): void {
    const seen = size / ms;
    if (ms > 0 && seen < this.rate / 2) this.rate = seen;
    else if (ms > 0.2) this.rate = 0.7 * this.rate + 0.3 * seen;
    else this.rate *= 2;
  }

  private parsed(target: T, now: number, ms: number): void {
    if (!this.shown(target)) this.hiddenCredit -= ms;
    if (this.taskStart < 0) {
      this.taskStart = now - ms;
      this.pacing.afterTask(() => {
        this.taskStart = -1;
      });
    }
    // The same terminal goes straight on from inside the emulator's own write pass while the
    // task has time left; anything else waits for a task of its own, so that what queued on
    // the thread meanwhile (an answer, an input event, a frame) comes first.
    if (now - this.taskStart < this.tuning.taskMs && this.pacing.sinceFrame() <= this.tuning.frameGapMs) {
      const next = this.pick();
      if (next === target) {
        this.start(target);
        return;
      }
    }
    this.wake();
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

const FEED_MESSAGE = 'korvane:feed';

/// The page's own pacing: message tasks, timers, and the frames it draws, watched while the
/// feeder asks about them.
export function pagePacing(): FeedPacing {
  // A message to the page's own window: WebKit carries a MessageChannel's messages through its
  // network process, which in the window took about 1 ms a hop on an idle machine and far more
  // during a flood, while the page's thread sat idle between slices. The page's other
  // listeners never see these messages.
  const tasks: Array<() => void> = [];
  window.addEventListener(
    'message',
    (e) => {
      if (e.source !== window || e.data !== FEED_MESSAGE) return;
      e.stopImmediatePropagation();
      tasks.shift()?.();
    },
    true,
  );
  const post = (fn: () => void) => {
    tasks.push(fn);
    window.postMessage(FEED_MESSAGE, '*');
  };
  let lastFrame = 0;
  let watching = false;
  let askedAt = 0;
  const waiters: Array<() => void> = [];
  const tick = () => {
    lastFrame = performance.now();
    // Parsing goes on after the frame is drawn, not inside its callbacks.
    for (const fn of waiters.splice(0)) post(fn);
    // Frames are watched for a second after the last question, then the page may idle.
    if (lastFrame - askedAt < 1000) requestAnimationFrame(tick);
    else watching = false;
  };
  const watch = () => {
    askedAt = performance.now();
    if (watching) return;
    watching = true;
    // An idle page draws its next frame at once: the wait counts from here.
    lastFrame = askedAt;
    requestAnimationFrame(tick);
  };
  return {
    now: () => performance.now(),
    task: post,
    afterTask: (fn) => queueMicrotask(fn),
    later: (fn, ms) => void setTimeout(fn, ms),
    sinceFrame: () => {
      if (document.visibilityState === 'hidden') return 0;
      watch();
      return performance.now() - lastFrame;
    },
    frame: (fn) => {
      watch();
      // A frame that does not come within a little more than a refresh is late for reasons the
      // page cannot help (or the page was hidden meanwhile): the feed goes on regardless.
      let ran = false;
      const once = () => {
        if (ran) return;
        ran = true;
        fn();
      };
      waiters.push(once);
      setTimeout(once, 25);
    },
  };
}
