// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { DrawHold, HOLD_MAX_MS, lastSyncSwitch } from './drawHold';

const enc = (t: string) => new TextEncoder().encode(t);

/// A hold over a fake emulator mode and clock; `log` lists every switch the hold made.
function rig() {
  const state = { on: false, now: 0, log: [] as boolean[] };
  const hold = new DrawHold(
    {
      get: () => state.on,
      set: (on) => {
        state.on = on;
        state.log.push(on);
      },
    },
    () => state.now,
  );
  return { hold, state };
}

describe('drawing held back while output waits', () => {
  it('finds the last synchronized-output switch of a slice', () => {
    const cases: Array<[string, boolean | null]> = [
      ['plain text', null],
      ['\x1b[?2026h', true],
      ['a\x1b[?2026hb\x1b[?2026lc', false],
      ['\x1b[?2026l\x1b[31mred\x1b[?2026h\x1b[0m', true],
      // Other private modes and a sequence cut off at the slice's end are no switch.
      ['\x1b[?2025h\x1b[?1049l\x1b[?2026', null],
      ['\x1b[?202', null],
    ];
    for (const [text, want] of cases) expect(lastSyncSwitch(enc(text)), JSON.stringify(text)).toBe(want);
  });

  it('holds while output waits, lets go once it is parsed, and draws a frame after the longest hold', () => {
    const { hold, state } = rig();
    // One slice with nothing behind it: no hold.
    hold.before(false);
    hold.after(enc('x'), false);
    expect(state.log).toEqual([]);
    hold.before(true);
    expect(state.on).toBe(true);
    state.now = HOLD_MAX_MS - 1;
    hold.after(enc('x'), true);
    expect(state.on).toBe(true);
    state.now = HOLD_MAX_MS;
    hold.after(enc('x'), true);
    expect(state.on).toBe(false);
    // No new hold until a frame was drawn.
    hold.before(true);
    expect(state.on).toBe(false);
    hold.rendered();
    hold.before(true);
    expect(state.on).toBe(true);
    hold.after(enc('x'), false);
    expect(state.log).toEqual([true, false, true, false]);
    expect(hold.holding).toBe(false);
  });

  it("keeps the program's own holds whole", () => {
    const { hold, state } = rig();
    // The program holds drawing itself: no hold of ours.
    state.on = true;
    hold.before(true);
    expect(state.log).toEqual([]);
    state.on = false;
    // The program opens a hold during ours: ours ends without switching the mode off.
    hold.before(true);
    hold.after(enc('frame\x1b[?2026h half a screen'), false);
    expect(state.log).toEqual([true]);
    expect(state.on).toBe(true);
    // A hold the program opened and closed again during ours: ours ends as usual.
    state.on = false;
    hold.before(true);
    hold.after(enc('\x1b[?2026hwhole\x1b[?2026l'), false);
    expect(state.log).toEqual([true, true, false]);
  });
});
