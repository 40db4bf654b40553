// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { DrawHold, FLOOD_BYTES, HOLD_MAX_MS, lastSyncSwitch, PACE_BYTES, PACE_MS } from './drawHold';

const enc = (t: string) => new TextEncoder().encode(t);

/// A hold over a fake emulator mode, clock and timers; `log` lists every switch the hold made,
/// `timers` the waits it asked for.
function rig() {
  const state = { on: false, now: 0, log: [] as boolean[], timers: [] as Array<{ fn: () => void; ms: number; cancelled: boolean }> };
  const hold = new DrawHold(
    {
      get: () => state.on,
      set: (on) => {
        state.on = on;
        state.log.push(on);
      },
    },
    () => state.now,
    (fn, ms) => {
      const timer = { fn, ms, cancelled: false };
      state.timers.push(timer);
      return () => (timer.cancelled = true);
    },
  );
  /// Runs the last timer asked for, at its time.
  const fire = () => {
    const timer = state.timers.at(-1);
    if (!timer || timer.cancelled) throw new Error('no timer waits');
    state.now += timer.ms;
    timer.fn();
  };
  return { hold, state, fire };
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

  it('takes its hold again when a reset or the program switched the mode off during it', () => {
    for (const [name, during] of [
      ['a full reset', ''],
      ['a hold of the program opened and closed', '\x1b[?2026h frame \x1b[?2026l'],
    ] as const) {
      const { hold, state } = rig();
      hold.before(true);
      // The slice switches the mode off as it is parsed.
      state.on = false;
      hold.after(enc(during), true);
      hold.before(true);
      expect(state.on, name).toBe(true);
      hold.after(enc('x'), false);
      expect(state.log, name).toEqual([true, true, false]);
    }
  });

  it('draws output that streams without waiting at most once every PACE_MS, once PACE_BYTES came', () => {
    const { hold, state, fire } = rig();
    const slice = (size: number) => {
      hold.before(false, size);
      hold.after(enc('x'), false);
    };
    state.now = 1000;
    hold.rendered();
    // Short output after a frame (an echoed key, a small redraw) is drawn in the next frame.
    state.now += 10;
    slice(PACE_BYTES - 1);
    expect(state.log).toEqual([]);
    // Then the bytes since the frame pass PACE_BYTES: held until PACE_MS after that frame.
    slice(1);
    expect(state.on).toBe(true);
    expect(state.timers.map((t) => t.ms)).toEqual([PACE_MS - 10]);
    slice(50_000);
    expect(state.log).toEqual([true]);
    fire();
    expect(state.log).toEqual([true, false]);
    // No hold again before that frame is drawn; then the next one comes PACE_MS after it.
    slice(PACE_BYTES);
    expect(state.on).toBe(false);
    hold.rendered();
    state.now += 30;
    slice(PACE_BYTES);
    expect(state.on).toBe(true);
    expect(state.timers.at(-1)?.ms).toBe(PACE_MS - 30);
    fire();
    hold.rendered();
    // Output long after the last frame is drawn at once, however much it is.
    state.now += PACE_MS;
    slice(1_000_000);
    expect(state.log).toEqual([true, false, true, false]);
  });

  it('draws a flood at most once every HOLD_MAX_MS, also where its slices catch up with it', () => {
    const { hold, state, fire } = rig();
    state.now = 1000;
    hold.rendered();
    state.now += 10;
    // Held while output waits; all of it parsed, but a flood's worth came since the frame.
    hold.before(true, FLOOD_BYTES);
    hold.after(enc('x'), false);
    expect(state.log).toEqual([true]);
    expect(state.timers.at(-1)?.ms).toBe(HOLD_MAX_MS - 10);
    // More of it streams meanwhile, without waiting: the hold stays.
    hold.before(false, 1000);
    hold.after(enc('x'), false);
    fire();
    expect(state.log).toEqual([true, false]);
    expect(state.now).toBe(1000 + HOLD_MAX_MS);
    // A paced hold that passes FLOOD_BYTES before its time goes on to HOLD_MAX_MS.
    hold.rendered();
    hold.before(false, PACE_BYTES);
    hold.before(false, FLOOD_BYTES);
    fire();
    expect(state.log).toEqual([true, false, true]);
    fire();
    expect(state.log).toEqual([true, false, true, false]);
    expect(state.now).toBe(1000 + 2 * HOLD_MAX_MS);
    // Less than that is drawn as before: at once when all is parsed, PACE_MS after a frame when it streams.
    hold.rendered();
    hold.before(true, FLOOD_BYTES - 1);
    hold.after(enc('x'), false);
    expect(state.log.at(-1)).toBe(false);
  });

  it("ends a paced hold with the program's own switch when it opened one, and stops its clock with the emulator", () => {
    const { hold, state, fire } = rig();
    hold.rendered();
    hold.before(false, PACE_BYTES);
    hold.after(enc('\x1b[?2026h a frame of its own'), false);
    fire();
    expect(state.log).toEqual([true]);
    expect(hold.holding).toBe(false);
    // The program's switch ends it and the frame is drawn; the next paced hold's clock stops
    // when the emulator goes.
    state.on = false;
    hold.rendered();
    hold.before(false, PACE_BYTES);
    expect(state.on).toBe(true);
    hold.dispose();
    expect(state.timers.at(-1)?.cancelled).toBe(true);
  });
});
