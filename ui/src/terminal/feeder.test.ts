// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { FEED_TUNING, Feeder, lastReset, type FeedPacing, type FeedTuning } from './feeder';

/// A feeder over named targets ("A", "B": on screen; "a", "b": hidden) on a clock of the test's.
/// A write is parsed when the test says so, after the wait and taking the milliseconds it is
/// given; tasks, timers and frames run when the test runs them.
function rig(tuning: Partial<FeedTuning> = {}) {
  let now = 0;
  let frameAt = 0;
  const inFlight: Array<{ target: string; text: string; begun: () => void; done: () => void }> = [];
  const parsed: Record<string, string> = {};
  const tasks: Array<() => void> = [];
  const ends: Array<() => void> = [];
  const timers: Array<{ at: number; fn: () => void }> = [];
  const frames: Array<() => void> = [];
  const pacing: FeedPacing = {
    now: () => now,
    task: (fn) => tasks.push(fn),
    afterTask: (fn) => ends.push(fn),
    later: (fn, ms) => timers.push({ at: now + ms, fn }),
    sinceFrame: () => now - frameAt,
    frame: (fn) => frames.push(fn),
  };
  // Slices of a fixed size unless a test asks for the measured ones.
  const t: FeedTuning = { ...FEED_TUNING, minSlice: 4, maxSlice: 4, firstRate: 1, lowWater: 0, ...tuning };
  const feeder = new Feeder<string>(
    (target, bytes, begun, done) => inFlight.push({ target, text: new TextDecoder().decode(bytes), begun, done }),
    (target) => target === target.toUpperCase(),
    pacing,
    t,
  );
  const enc = (s: string) => new TextEncoder().encode(s);
  /// Parses the slice in flight within the current task, taking `ms` once `wait` has passed.
  const parse = (ms = 1, wait = 0) => {
    const w = inFlight.shift();
    if (!w) return null;
    now += wait;
    w.begun();
    now += ms;
    parsed[w.target] = (parsed[w.target] ?? '') + w.text;
    w.done();
    return `${w.target}:${w.text}`;
  };
  /// Ends the current task and runs the next one waiting.
  const nextTask = () => {
    for (const fn of ends.splice(0)) fn();
    const fn = tasks.shift();
    fn?.();
    return fn !== undefined;
  };
  /// Parses slice after slice, each in a task of its own, until nothing is left.
  const drain = (ms = 1) => {
    const order: string[] = [];
    for (let i = 0; i < 1000; i++) {
      const got = parse(ms);
      if (got) order.push(got);
      else if (!nextTask()) break;
    }
    return order;
  };
  const advance = (ms: number) => {
    now += ms;
    for (const fn of ends.splice(0)) fn();
    for (const due of timers.filter((x) => x.at <= now)) {
      timers.splice(timers.indexOf(due), 1);
      due.fn();
    }
  };
  /// The page drew its last frame `ms` ago.
  const setSinceFrame = (ms: number) => (frameAt = now - ms);
  return { feeder, enc, parse, nextTask, drain, advance, inFlight, parsed, tasks, timers, frames, setSinceFrame };
}

describe('output feeder', () => {
  it("keeps each terminal's bytes in order, splitting large deliveries and joining small ones", () => {
    const { feeder, enc, drain, parsed } = rig();
    feeder.push('A', enc('abcdef'));
    feeder.push('A', enc('gh'));
    feeder.push('A', enc('ij'));
    feeder.push('A', enc('k'));
    expect(drain()).toEqual(['A:abcd', 'A:efgh', 'A:ijk']);
    expect(parsed.A).toBe('abcdefghijk');
    expect(feeder.waiting('A')).toBe(0);
  });

  it('parses one slice at a time, the terminals on screen in turn and before the hidden ones', () => {
    const { feeder, enc, drain, inFlight } = rig();
    feeder.push('a', enc('a1a2'));
    feeder.push('A', enc('A1A2A3'));
    feeder.push('B', enc('B1B2'));
    // The hidden one was alone when it came; after its slice the ones on screen go first.
    expect(inFlight.map((w) => w.target)).toEqual(['a']);
    expect(drain()).toEqual(['a:a1a2', 'A:A1A2', 'B:B1B2', 'A:A3']);
  });

  it("goes on with the same terminal inside a task until the task's time is spent", () => {
    const { feeder, enc, parse, nextTask, inFlight, tasks } = rig({ taskMs: 6 });
    feeder.push('A', enc('1111222233334444'));
    expect(parse(2)).toBe('A:1111');
    expect(parse(2)).toBe('A:2222');
    expect(parse(2)).toBe('A:3333');
    // 6 ms spent: the thread is given back, and the rest goes on in the next task.
    expect(inFlight).toEqual([]);
    expect(tasks.length).toBe(1);
    nextTask();
    expect(parse(2)).toBe('A:4444');
  });

  it('lets a frame through when the page has not drawn one for too long', () => {
    const { feeder, enc, parse, nextTask, inFlight, frames, setSinceFrame } = rig({ frameGapMs: 50 });
    feeder.push('A', enc('11112222'));
    setSinceFrame(60);
    parse(1);
    nextTask();
    // Nothing is handed over until the frame is drawn.
    expect(inFlight).toEqual([]);
    expect(frames.length).toBe(1);
    setSinceFrame(0);
    frames.shift()?.();
    expect(parse(1)).toBe('A:2222');
  });

  it('does not wait for every frame where frames come late by themselves', () => {
    const { feeder, enc, parse, nextTask, advance, inFlight, frames, setSinceFrame } = rig({ frameGapMs: 50 });
    feeder.push('A', enc('111122223333'));
    setSinceFrame(500);
    parse(1);
    nextTask();
    expect(frames.length).toBe(1);
    // The frame did not come; the feed goes on, and stops for the next one only a gap later.
    frames.shift()?.();
    expect(parse(1)).toBe('A:2222');
    nextTask();
    expect(frames.length).toBe(0);
    expect(parse(1)).toBe('A:3333');
    feeder.push('A', enc('4444'));
    advance(60);
    nextTask();
    expect(inFlight).toEqual([]);
    expect(frames.length).toBe(1);
  });

  it('gives the hidden terminals no more than their share of the time', () => {
    // Each 4-byte slice is reckoned at 4 ms: a credit of 4 ms to begin with, two at half the time.
    const { feeder, enc, parse, nextTask, advance, inFlight, timers } = rig({ hiddenShare: 0.5, taskMs: 4 });
    feeder.push('a', enc('a1a1a2a2a3a3'));
    expect(parse(4)).toBe('a:a1a1');
    // 4 ms spent, 2 ms earned meanwhile: one more slice, in a task of its own.
    nextTask();
    expect(parse(4)).toBe('a:a2a2');
    // 8 ms spent of the 4 + 8 × 0.5 allowed: nothing left, so it waits.
    nextTask();
    expect(inFlight).toEqual([]);
    expect(timers.map((x) => x.at)).toEqual([9]);
    advance(1);
    expect(parse(1)).toBe('a:a3a3');
    // A terminal on screen does not wait for the hidden ones' credit.
    feeder.push('A', enc('A1'));
    nextTask();
    expect(parse(1)).toBe('A:A1');
  });

  it('skips what waits before a full reset: the terminal goes straight to the live screen', async () => {
    const { feeder, enc, drain, parsed } = rig();
    const settled: string[] = [];
    void feeder.push('A', enc('old1')).then(() => settled.push('old1'));
    void feeder.push('A', enc('old2old3')).then(() => settled.push('old2'));
    void feeder.push('A', enc('zz\x1bcnew')).then(() => settled.push('new'));
    expect(drain()).toEqual(['A:old1', 'A:\x1bcne', 'A:w']);
    expect(parsed.A).toBe('old1\x1bcnew');
    await Promise.resolve();
    // What was skipped counts as read at once.
    expect(settled).toEqual(['old2', 'old1', 'new']);
  });

  it('counts deliveries as read once little enough waits, so the next is on its way during the parse', async () => {
    const { feeder, enc, parse, nextTask } = rig({ lowWater: 6 });
    const settled: string[] = [];
    void feeder.push('A', enc('111122223333')).then(() => settled.push('first'));
    await Promise.resolve();
    // 8 bytes still wait: more than the mark.
    expect(settled).toEqual([]);
    parse(10);
    nextTask();
    await Promise.resolve();
    // The second slice leaves 4 waiting: the delivery counts as read before it is parsed.
    expect(settled).toEqual(['first']);
    void feeder.push('A', enc('44')).then(() => settled.push('second'));
    expect(parse()).toBe('A:2222');
    nextTask();
    await Promise.resolve();
    expect(settled).toEqual(['first', 'second']);
    expect(parse()).toBe('A:3333');
  });

  it('finds the last full reset of a delivery', () => {
    const cases: Array<[string, number]> = [
      ['', -1],
      ['abc', -1],
      ['c', -1],
      ['\x1bc', 0],
      ['ab\x1bcd\x1bce', 5],
      ['\x1b[c', -1],
    ];
    for (const [text, at] of cases) expect(lastReset(new TextEncoder().encode(text)), JSON.stringify(text)).toBe(at);
  });

  it('settles a delivery once its last byte is parsed, and those of a terminal that went away', async () => {
    const { feeder, enc, parse, drain, inFlight } = rig();
    const settled: string[] = [];
    void feeder.push('A', enc('abcdef')).then(() => settled.push('abcdef'));
    void feeder.push('A', enc('gh')).then(() => settled.push('gh'));
    parse();
    await Promise.resolve();
    expect(settled).toEqual([]);
    drain();
    await Promise.resolve();
    expect(settled).toEqual(['abcdef', 'gh']);
    void feeder.push('B', enc('b1b1')).then(() => settled.push('b1'));
    void feeder.push('B', enc('b2')).then(() => settled.push('b2'));
    void feeder.push('C', enc('c1')).then(() => settled.push('c1'));
    // B is parsing its first slice when it goes away: its late answer changes nothing, C goes on.
    const stale = inFlight.splice(0);
    feeder.drop('B');
    stale[0]?.done();
    expect(drain()).toEqual(['C:c1']);
    await Promise.resolve();
    expect(settled).toEqual(['abcdef', 'gh', 'b2', 'c1']);
    expect(feeder.waiting('B')).toBe(0);
    expect(await feeder.push('D', new Uint8Array(0))).toBeUndefined();
  });

  it('cuts slices to the parse time aimed at, at the rate it measured', () => {
    const { feeder, enc, parse, nextTask, inFlight } = rig({ minSlice: 1, maxSlice: 1000, sliceMs: 2, taskMs: 1e9, firstRate: 100, frameGapMs: 1e9 });
    feeder.push('A', enc('x'.repeat(5000)));
    // 100 bytes a millisecond until measured; the slices that follow within the task are
    // measured, and 10 bytes a millisecond pulls them down to 2 ms of parsing.
    expect(inFlight[0]?.text.length).toBe(200);
    parse(1);
    for (let i = 0; i < 20; i++) parse((inFlight[0]?.text.length ?? 0) / 10);
    expect(inFlight[0]?.text.length).toBeGreaterThanOrEqual(19);
    expect(inFlight[0]?.text.length).toBeLessThanOrEqual(22);
    // A slice the emulator left for a later task waited there: that wait is no parse time.
    const before = inFlight[0]?.text.length ?? 0;
    nextTask();
    parse(before / 10, 1000);
    expect(inFlight[0]?.text.length ?? 0).toBeGreaterThanOrEqual(before - 1);
  });

  it('cuts the slice after a slow one, even the first of a task, to the time aimed at', () => {
    // The page's first output runs the emulator's code cold: the first slice parses a thousand
    // times slower than later ones, in a task of the emulator's that it waited for.
    const { feeder, enc, parse, nextTask, inFlight } = rig({ minSlice: 10, maxSlice: 100_000, sliceMs: 3, taskMs: 6, firstRate: 300, frameGapMs: 1e9 });
    feeder.push('A', enc('x'.repeat(1_000_000)));
    const first = inFlight[0]?.text.length ?? 0;
    expect(first).toBe(900);
    parse(first / 3, 4);
    // 3 bytes a millisecond, and 300 ms spent: the task is over, and the next slice is 3 ms of it.
    expect(inFlight).toEqual([]);
    nextTask();
    expect(inFlight[0]?.text.length).toBe(10);
    // Once the code runs fast, the slices grow back, and no task runs far past taskMs.
    const spent: number[] = [];
    let last = 0;
    for (let task = 0; task < 20; task++) {
      let ms = 0;
      while (inFlight.length > 0) {
        last = inFlight[0]?.text.length ?? 0;
        ms += last / 3000;
        parse(last / 3000);
      }
      spent.push(ms);
      nextTask();
    }
    expect(Math.max(...spent)).toBeLessThan(6 + 3 * 1.5);
    expect(last).toBeGreaterThan(6000);
  });

  it('cuts slices for cold code again after a while without output, and grows them back', () => {
    const { feeder, enc, parse, nextTask, advance, inFlight } = rig({
      minSlice: 1,
      maxSlice: 100_000,
      sliceMs: 3,
      taskMs: 1e9,
      firstRate: 300,
      frameGapMs: 1e9,
    });
    feeder.push('A', enc('x'.repeat(200_000)));
    // Warm: 30,000 bytes a millisecond.
    for (let i = 0; i < 40 && inFlight.length > 0; i++) parse((inFlight[0]?.text.length ?? 0) / 30_000);
    nextTask();
    feeder.push('A', enc('y'.repeat(200_000)));
    expect(inFlight[0]?.text.length, 'shortly after').toBeGreaterThan(50_000);
    while (inFlight.length > 0 || nextTask()) parse((inFlight[0]?.text.length ?? 0) / 30_000);
    advance(1500);
    feeder.push('A', enc('z'.repeat(500_000)));
    expect(inFlight[0]?.text.length, 'after 1.5 s').toBe(900);
    // The code was warm after all: slices too quick for the clock double.
    const sizes: number[] = [];
    for (let i = 0; i < 10 && inFlight.length > 0; i++) {
      sizes.push(inFlight[0]?.text.length ?? 0);
      parse(0);
    }
    expect(sizes.slice(0, 4)).toEqual([900, 1800, 3600, 7200]);
    expect(Math.max(...sizes)).toBeGreaterThan(50_000);
  });

  it('moves the rate by what each slice took', () => {
    // [parse ms of a first slice of 900 bytes, the second slice's size]
    const cases: Array<[number, number, string]> = [
      [3, 900, 'as expected'],
      [2, 1035, 'a little faster: raised by part of the difference'],
      [5, 792, 'a little slower: lowered by part of it'],
      [10, 270, 'less than half as fast: set at once'],
      [0, 1800, 'too quick for the clock: doubled'],
    ];
    for (const [ms, next, what] of cases) {
      const { feeder, enc, parse, nextTask, inFlight } = rig({ minSlice: 1, maxSlice: 100_000, sliceMs: 3, taskMs: 1, firstRate: 300 });
      feeder.push('A', enc('x'.repeat(10_000)));
      parse(ms, 5);
      nextTask();
      expect(inFlight[0]?.text.length, what).toBe(next);
    }
  });
});
