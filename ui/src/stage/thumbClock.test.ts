// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onThumbTick, ReadPace } from './thumbClock';

describe('the thumbnails’ shared clock', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('reads every thumbnail in the same tick, whenever each one started, and stops with the last', () => {
    const at: Array<[string, number]> = [];
    const stopA = onThumbTick(() => at.push(['a', Date.now()]), 900);
    vi.advanceTimersByTime(400);
    const stopB = onThumbTick(() => at.push(['b', Date.now()]), 900);
    vi.advanceTimersByTime(500);
    expect(at).toEqual([
      ['a', at[0]?.[1]],
      ['b', at[0]?.[1]],
    ]);
    stopA();
    vi.advanceTimersByTime(900);
    expect(at.map(([who]) => who)).toEqual(['a', 'b', 'b']);
    stopB();
    expect(vi.getTimerCount()).toBe(0);
    // A clock started again after all stopped runs again.
    const again = vi.fn();
    const stop = onThumbTick(again, 900);
    vi.advanceTimersByTime(900);
    expect(again).toHaveBeenCalledTimes(1);
    stop();
  });

  it('keeps reading the others when one throws, and counts one function subscribed twice twice', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const read = vi.fn();
    const stops = [
      onThumbTick(() => {
        throw new Error('gone');
      }, 900),
      onThumbTick(read, 900),
      onThumbTick(read, 900),
    ];
    vi.advanceTimersByTime(900);
    expect(read).toHaveBeenCalledTimes(2);
    expect(error).toHaveBeenCalledTimes(1);
    stops[2]?.();
    vi.advanceTimersByTime(900);
    expect(read).toHaveBeenCalledTimes(3);
    for (const stop of stops) stop();
    expect(vi.getTimerCount()).toBe(0);
    error.mockRestore();
  });
});

describe('the pace of a repeated reading', () => {
  it('reads half as often after each read that found nothing new, to the limit, and every tick again after a change or a reset', () => {
    const pace = new ReadPace(8);
    const reads: number[] = [];
    const run = (ticks: number, changedAt: (t: number) => boolean = () => false, from = 0) => {
      for (let t = from; t < from + ticks; t++) {
        if (!pace.due()) continue;
        reads.push(t);
        pace.read(changedAt(t));
      }
    };
    run(40);
    expect(reads).toEqual([0, 2, 6, 14, 22, 30, 38]);
    reads.length = 0;
    pace.reset();
    run(4, () => true, 40);
    expect(reads).toEqual([40, 41, 42, 43]);
    reads.length = 0;
    run(4, () => false, 44);
    expect(reads).toEqual([44, 46]);
  });
});
