// The emulator blinks its cursor with a CSS animation that never ends, and WebKit runs its frame
// clock as long as an animation runs: a still window with a focused terminal drew 60 frames a
// second and cost its processes about 20 ms of processor time a second. Like GTK's own text
// cursors, the cursor blinks while something happens (a key, output, focus) and holds still
// once nothing has for a while; the next thing that happens starts it again.
import type { IDisposable } from '@xterm/xterm';

export const BLINK_REST_MS = 10_000;

/// The part of the emulator this needs.
export interface BlinkingTerm {
  options: { cursorBlink?: boolean };
  onData(fn: () => void): IDisposable;
  onWriteParsed(fn: () => void): IDisposable;
  textarea?: HTMLTextAreaElement;
}

export interface RestDeps {
  now: () => number;
  later: (fn: () => void, ms: number) => unknown;
  cancel: (handle: unknown) => void;
}

const pageDeps: RestDeps = {
  now: () => performance.now(),
  later: (fn, ms) => setTimeout(fn, ms),
  cancel: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

/// Lets `term`'s cursor rest after `BLINK_REST_MS` without input, output or focus. One timer at a
/// time: activity while it waits only moves the moment it looks again, so a flood of output
/// does not arm a timer per write.
export function restCursorBlink(term: BlinkingTerm, deps: RestDeps = pageDeps): IDisposable {
  let lastActive = deps.now();
  let timer: unknown = null;
  const check = () => {
    timer = null;
    const idle = deps.now() - lastActive;
    if (idle >= BLINK_REST_MS) {
      term.options.cursorBlink = false;
      return;
    }
    timer = deps.later(check, BLINK_REST_MS - idle);
  };
  const active = () => {
    lastActive = deps.now();
    if (!term.options.cursorBlink) term.options.cursorBlink = true;
    if (timer === null) timer = deps.later(check, BLINK_REST_MS);
  };
  const subs = [term.onData(active), term.onWriteParsed(active)];
  const textarea = term.textarea;
  textarea?.addEventListener('focus', active);
  timer = deps.later(check, BLINK_REST_MS);
  return {
    dispose: () => {
      for (const s of subs) s.dispose();
      textarea?.removeEventListener('focus', active);
      if (timer !== null) deps.cancel(timer);
      timer = null;
    },
  };
}
