// The emulator brings its scroll bar up to date on every line that scrolls the buffer: new
// dimensions, a new position, a DOM write and a fresh fade-out timer each time. Output of many
// lines at once (a replay, a program that floods its terminal) spent more time in that than in
// parsing. What a frame shows is only the last of those states, so the per-line update is
// folded into one per animation frame; the updates the emulator itself queues for a frame pass
// through unchanged.
import type { IDisposable, Terminal } from '@xterm/xterm';

interface ViewportShape {
  _sync?: (...args: unknown[]) => void;
}

type Schedule = (fn: () => void) => void;

/// Folds the per-line scroll bar updates of `term` into one per frame; disposing of the answer
/// drops an update still waiting (due before the emulator is disposed of). Answers null, leaving
/// the emulator as it is, when its viewport does not have the shape this relies on.
export function deferViewportSync(term: Terminal, schedule: Schedule = (fn) => void requestAnimationFrame(fn)): IDisposable | null {
  const viewport = (term as unknown as { _core?: { _viewport?: ViewportShape } })._core?._viewport;
  const sync = viewport?._sync;
  if (!viewport || typeof sync !== 'function') return null;
  let queued = false;
  let gone = false;
  viewport._sync = (...args: unknown[]) => {
    // The buffer's scroll listener calls without arguments; a sync queued for the next frame
    // passes the line it wants shown, and runs as it is.
    if (args.length > 0) return sync.apply(viewport, args);
    if (queued) return;
    queued = true;
    schedule(() => {
      queued = false;
      if (!gone) sync.call(viewport);
    });
  };
  return {
    dispose: () => {
      gone = true;
    },
  };
}
