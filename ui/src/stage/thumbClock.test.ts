// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onThumbTick } from './thumbClock';

describe('the thumbnails’ shared clock', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('reads every thumbnail in the same tick, whenever each one started, and stops with the last', () => {
    const at: Array<[string, number]> = [];
    const stopA = onThumbTick(() => at.push(['a', Date.now()]), 900);
    vi.advanceTimersByTime(400);
    const stopB = onThumbTick(() => at.push(['b', Date.now()]), 900);
    vi.advanceTimersByTime(500);
    expect(at).toEqual([['a', at[0]?.[1]], ['b', at[0]?.[1]]]);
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
