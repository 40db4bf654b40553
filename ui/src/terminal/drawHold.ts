// While a terminal has more output waiting than one slice (a replay, a program that floods its
// terminal), drawing every frame of it costs as much as parsing it, and nobody reads the frames
// in between. The emulator's synchronized-output mode holds its drawing back: the hold is taken
// while output waits and let go once it is all parsed, or after HOLD_MAX_MS, when one frame is
// drawn before the next hold. The mode is switched on the emulator's state, not by writing its
// sequence: a slice may end inside a sequence of the program's, which a sequence of ours would
// break. A program that holds drawing itself keeps its own holds: none of ours is taken while one
// of its is open, and ours is not ended while it has opened one.

/// The longest a hold lasts before a frame is drawn. Each of those frames redraws every row, on
/// time taken from the parse. A flood held for 300 ms instead of 150 parsed about a third faster
/// in the window (bench/window_bench); 500 ms gained nothing more.
export const HOLD_MAX_MS = 300;

/// Output that keeps streaming without waiting (a program printing at its own pace) is drawn at
/// most once every PACE_MS, once PACE_BYTES came since the last frame: each frame of a terminal
/// on screen scrolls and redraws every row, and a program printing 20 times a second took 40% of
/// the page's thread with its frames; the answers of the back end and key presses waited behind
/// them. Echoed keys and the short redraws of a program's own screen stay under PACE_BYTES and
/// are drawn in the next frame.
export const PACE_MS = 100;
export const PACE_BYTES = 4096;

/// Output that comes faster than anybody reads, FLOOD_BYTES and more since the last frame, is
/// drawn at most once every HOLD_MAX_MS, also where the emulator parses it as fast as it comes
/// and nothing waits between slices: each hold ended whenever the slices caught up, and a
/// flood drew about ten frames a second, each a redraw of every row on time taken from the
/// parse (about a quarter of the page's thread on two busy cores).
export const FLOOD_BYTES = 256 * 1024;

const ESC = 0x1b;
const MODE = [0x5b, 0x3f, 0x32, 0x30, 0x32, 0x36]; // "[?2026"

/// Whether the last synchronized-output switch in `bytes` turns the mode on (true) or off
/// (false); null when there is none.
export function lastSyncSwitch(bytes: Uint8Array): boolean | null {
  for (let at = bytes.lastIndexOf(ESC); at >= 0; at = at > 0 ? bytes.lastIndexOf(ESC, at - 1) : -1) {
    let i = 0;
    while (i < MODE.length && bytes[at + 1 + i] === MODE[i]) i++;
    if (i < MODE.length) continue;
    const end = bytes[at + 1 + MODE.length];
    if (end === 0x68) return true; // h
    if (end === 0x6c) return false; // l
  }
  return null;
}

/// Reads and switches the emulator's synchronized-output mode.
export interface SyncMode {
  get(): boolean;
  set(on: boolean): void;
}

export class DrawHold {
  private state: 'none' | 'held' | 'paced' | 'showing' = 'none';
  private heldAt = 0;
  /// Whether the program opened a hold of its own during ours, as its output last switched it.
  private programOpened = false;
  /// When the emulator last drew, and the bytes handed to it since.
  private drawnAt = -Infinity;
  private sinceDrawn = 0;
  private cancelPace: (() => void) | null = null;

  constructor(
    private readonly mode: SyncMode,
    private readonly now: () => number = () => performance.now(),
    private readonly later: (fn: () => void, ms: number) => () => void = (fn, ms) => {
      const timer = setTimeout(fn, ms);
      return () => clearTimeout(timer);
    },
  ) {}

  /// Before a slice of `size` bytes is handed to the emulator; `backlog` tells whether more
  /// output waits behind it.
  before(backlog: boolean, size = 0): void {
    this.sinceDrawn += size;
    // A hold of ours lasts until it is let go: a full reset (ESC c, which opens every resync of
    // the back end) puts the emulator's modes back to their defaults, and a program may close
    // a hold of its own inside ours. Left off, the emulator drew every frame of the replay that
    // follows a resync, each a redraw of every row.
    if (this.holding) {
      if (!this.mode.get()) {
        this.mode.set(true);
        this.programOpened = false;
      }
      return;
    }
    // The mode already on outside a hold of ours is the program's own.
    if (this.state !== 'none' || this.mode.get()) return;
    if (backlog) {
      this.take('held');
      return;
    }
    const sinceFrame = this.now() - this.drawnAt;
    if (sinceFrame >= PACE_MS || this.sinceDrawn < PACE_BYTES) return;
    // Drawn again PACE_MS after the last frame, with whatever came meanwhile.
    this.take('paced');
    this.pace();
  }

  /// Once `slice` is parsed; `backlog` tells whether more output waits.
  after(slice: Uint8Array, backlog: boolean): void {
    if (this.state !== 'held' && this.state !== 'paced') return;
    const program = lastSyncSwitch(slice);
    if (program !== null) this.programOpened = program;
    // A paced hold ends on its own clock.
    if (this.state === 'paced') return;
    if (backlog && this.now() - this.heldAt < HOLD_MAX_MS) return;
    if (!backlog && this.flooded()) {
      this.state = 'paced';
      this.pace();
      return;
    }
    this.release(backlog);
  }

  /// A frame was drawn: the next hold may be taken.
  rendered(): void {
    this.drawnAt = this.now();
    this.sinceDrawn = 0;
    if (this.state === 'showing') this.state = 'none';
  }

  get holding(): boolean {
    return this.state === 'held' || this.state === 'paced';
  }

  /// The emulator is gone: a paced hold's clock stops.
  dispose(): void {
    this.cancelPace?.();
    this.cancelPace = null;
  }

  /// Whether so much came since the last frame, that recently, that the next one waits until
  /// HOLD_MAX_MS after it.
  private flooded(): boolean {
    return this.sinceDrawn >= FLOOD_BYTES && this.now() - this.drawnAt < HOLD_MAX_MS;
  }

  /// Ends a paced hold PACE_MS after the last frame, or HOLD_MAX_MS after it once flooded.
  private pace(): void {
    const wait = (this.flooded() ? HOLD_MAX_MS : PACE_MS) - (this.now() - this.drawnAt);
    this.cancelPace = this.later(
      () => {
        this.cancelPace = null;
        if (this.state !== 'paced') return;
        if (this.flooded()) this.pace();
        else this.release(true);
      },
      Math.max(0, wait),
    );
  }

  private take(state: 'held' | 'paced'): void {
    this.mode.set(true);
    this.state = state;
    this.heldAt = this.now();
    this.programOpened = false;
  }

  /// Ends a hold of ours; `frameFirst`: no hold is taken again before a frame is drawn.
  private release(frameFirst: boolean): void {
    // A hold the program opened meanwhile ends with the program's own switch.
    if (!this.programOpened) this.mode.set(false);
    this.state = frameFirst ? 'showing' : 'none';
  }
}
