// The emulator blinks its cursor with a CSS animation that never ends, and WebKit runs its frame
// clock as long as an animation runs: a still window with a focused terminal drew 60 frames a
// second and cost its processes about 20 ms of processor time a second. Like GTK's own text
// cursors, the cursor blinks while something happens (a key, output, focus) and holds still
// once nothing has for a while; the next thing that happens starts it again.
//
// The emulator's hidden text box, which takes the keys, has a caret of its own that WebKit blinks
// too, a frame at each blink (about 8 ms of processor time a second in the window). At rest the
// box holds one selected character, and a selection has no caret to blink; a key, a paste, a
// click or focus empties it before the emulator sees them, as the emulator leaves it after
// each input.
import type { IDisposable } from '@xterm/xterm';

export const BLINK_REST_MS = 10_000;

/// The part of the emulator this needs.
export interface BlinkingTerm {
  options: { cursorBlink?: boolean };
  onData(fn: () => void): IDisposable;
  onWriteParsed(fn: () => void): IDisposable;
  textarea?: HTMLTextAreaElement;
  element?: HTMLElement;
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
  const textarea = term.textarea;
  // Whether the text box holds the character selected at rest.
  let boxAtRest = false;
  const restBox = () => {
    if (!textarea || textarea.value !== '' || textarea.ownerDocument.activeElement !== textarea) return;
    textarea.value = ' ';
    textarea.select();
    boxAtRest = true;
  };
  const wakeBox = () => {
    if (!boxAtRest || !textarea) return;
    boxAtRest = false;
    if (textarea.value === ' ') textarea.value = '';
  };
  const check = () => {
    timer = null;
    const idle = deps.now() - lastActive;
    if (idle >= BLINK_REST_MS) {
      term.options.cursorBlink = false;
      restBox();
      return;
    }
    timer = deps.later(check, BLINK_REST_MS - idle);
  };
  const active = () => {
    wakeBox();
    lastActive = deps.now();
    if (!term.options.cursorBlink) term.options.cursorBlink = true;
    if (timer === null) timer = deps.later(check, BLINK_REST_MS);
  };
  const subs = [term.onData(active), term.onWriteParsed(active)];
  textarea?.addEventListener('focus', active);
  // Caught on the way down, before the emulator's own handlers on the box.
  const inputs = ['keydown', 'paste', 'mousedown', 'compositionstart'] as const;
  for (const name of inputs) term.element?.addEventListener(name, active, true);
  timer = deps.later(check, BLINK_REST_MS);
  return {
    dispose: () => {
      for (const s of subs) s.dispose();
      textarea?.removeEventListener('focus', active);
      for (const name of inputs) term.element?.removeEventListener(name, active, true);
      wakeBox();
      if (timer !== null) deps.cancel(timer);
      timer = null;
    },
  };
}
