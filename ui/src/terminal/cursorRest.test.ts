// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { BLINK_REST_MS, restCursorBlink, type BlinkingTerm } from './cursorRest';

function fake() {
  let t = 0;
  const timers: Array<{ at: number; fn: () => void } | null> = [];
  const listeners: { data: Array<() => void>; parsed: Array<() => void> } = { data: [], parsed: [] };
  const term: BlinkingTerm = {
    options: { cursorBlink: true },
    onData: (fn) => (listeners.data.push(fn), { dispose: () => listeners.data.splice(listeners.data.indexOf(fn), 1) }),
    onWriteParsed: (fn) => (listeners.parsed.push(fn), { dispose: () => listeners.parsed.splice(listeners.parsed.indexOf(fn), 1) }),
  };
  const deps = {
    now: () => t,
    later: (fn: () => void, ms: number) => timers.push({ at: t + ms, fn }) - 1,
    cancel: (h: unknown) => void (timers[h as number] = null),
  };
  // Moves the clock on, running the timers that come due on the way.
  const pass = (ms: number) => {
    const end = t + ms;
    for (;;) {
      const due = timers
        .map((x, i) => [x, i] as const)
        .filter(([x]) => x && x.at <= end)
        .sort((a, b) => a[0]!.at - b[0]!.at)[0];
      if (!due) break;
      t = due[0]!.at;
      timers[due[1]] = null;
      due[0]!.fn();
    }
    t = end;
  };
  const pending = () => timers.filter(Boolean).length;
  return { term, deps, listeners, pass, pending };
}

describe('the cursor at rest', () => {
  it('stops blinking after a still stretch, starts again with input or output, and leaves no timer while at rest', () => {
    const { term, deps, listeners, pass, pending } = fake();
    restCursorBlink(term, deps);
    pass(BLINK_REST_MS - 1);
    expect(term.options.cursorBlink).toBe(true);
    pass(1);
    expect(term.options.cursorBlink).toBe(false);
    expect(pending()).toBe(0);
    for (const [name, fire] of [
      ['a key', () => listeners.data[0]?.()],
      ['output', () => listeners.parsed[0]?.()],
    ] as const) {
      fire();
      expect(term.options.cursorBlink, name).toBe(true);
      pass(BLINK_REST_MS / 2);
      fire();
      pass(BLINK_REST_MS - 1);
      expect(term.options.cursorBlink, name).toBe(true);
      pass(1);
      expect(term.options.cursorBlink, name).toBe(false);
      expect(pending(), name).toBe(0);
    }
  });

  it('arms one timer however many writes come, and disposing of it removes everything', () => {
    const { term, deps, listeners, pass, pending } = fake();
    const rest = restCursorBlink(term, deps);
    for (let i = 0; i < 1000; i++) {
      listeners.parsed[0]?.();
      pass(5);
    }
    expect(pending()).toBe(1);
    rest.dispose();
    expect(pending()).toBe(0);
    expect(listeners.data.length + listeners.parsed.length).toBe(0);
  });

  it('leaves the focused text box a selected character at rest, emptied by a key before the emulator sees it', () => {
    const { term, deps, pass } = fake();
    const handlers: Record<string, Array<() => void>> = {};
    const on = (name: string, fn: () => void) => void (handlers[name] = [...(handlers[name] ?? []), fn]);
    const off = (name: string, fn: () => void) => void (handlers[name] = (handlers[name] ?? []).filter((f) => f !== fn));
    const doc = { activeElement: null as unknown };
    const box = {
      value: '',
      selected: false,
      ownerDocument: doc,
      select() {
        this.selected = true;
      },
      addEventListener: on,
      removeEventListener: off,
    };
    doc.activeElement = box;
    const t = Object.assign(term, {
      textarea: box as unknown as HTMLTextAreaElement,
      element: { addEventListener: on, removeEventListener: off } as unknown as HTMLElement,
    });
    const rest = restCursorBlink(t, deps);
    pass(BLINK_REST_MS);
    expect([box.value, box.selected]).toEqual([' ', true]);
    for (const fn of handlers.keydown ?? []) fn();
    expect(box.value).toBe('');
    expect(term.options.cursorBlink).toBe(true);
    // A box that is not focused, or holds the emulator's own text, is left as it is.
    doc.activeElement = null;
    pass(BLINK_REST_MS);
    expect(box.value).toBe('');
    rest.dispose();
    expect(Object.values(handlers).flat()).toHaveLength(0);
  });
});
