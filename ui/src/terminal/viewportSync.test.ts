// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Terminal } from '@xterm/xterm';
import { deferViewportSync } from './viewportSync';

function fakeTerm() {
  const calls: unknown[][] = [];
  const viewport = {
    _sync(...args: unknown[]) {
      // Runs on the viewport itself, as the emulator's own method does.
      expect(this).toBe(viewport);
      calls.push(args);
    },
  };
  const frames: Array<() => void> = [];
  const term = { _core: { _viewport: viewport } } as unknown as Terminal;
  const schedule = (fn: () => void) => void frames.push(fn);
  return { term, viewport: viewport as { _sync: (...a: unknown[]) => void }, calls, frames, schedule };
}

describe('scroll bar updates per frame', () => {
  it('folds the per-line updates into one per frame and passes queued ones through', () => {
    const { term, viewport, calls, frames, schedule } = fakeTerm();
    expect(deferViewportSync(term, schedule)).not.toBeNull();
    for (let i = 0; i < 500; i++) viewport._sync();
    expect(calls).toEqual([]);
    expect(frames).toHaveLength(1);
    // A sync the emulator queued for the frame carries its line and runs at once.
    viewport._sync(7);
    viewport._sync(undefined);
    expect(calls).toEqual([[7], [undefined]]);
    frames.shift()?.();
    expect(calls).toEqual([[7], [undefined], []]);
    // The next line after the frame asks for a new one.
    viewport._sync();
    expect(frames).toHaveLength(1);
  });

  it('drops an update still waiting once disposed of, and leaves an unknown emulator alone', () => {
    const { term, viewport, calls, frames, schedule } = fakeTerm();
    const handle = deferViewportSync(term, schedule);
    viewport._sync();
    handle?.dispose();
    frames.shift()?.();
    expect(calls).toEqual([]);
    expect(deferViewportSync({} as Terminal, schedule)).toBeNull();
    expect(deferViewportSync({ _core: { _viewport: {} } } as unknown as Terminal, schedule)).toBeNull();
  });
});
