import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChromeShot } from '../ipc';
import { CAPTURE_PERIOD_MS, resetCaptureForTests, subscribeCapture, type CaptureView } from './chromeCapture';

const shot = (n: number): ChromeShot => ({ dataUrl: `data:image/jpeg;base64,${n}`, width: 800, height: 500 });

describe('shared Chrome capture', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    resetCaptureForTests();
    vi.useRealTimers();
  });

  it('runs one loop per target for all subscribers and stops with the last', async () => {
    const calls: (number | null)[] = [];
    let n = 0;
    resetCaptureForTests(async (id) => {
      calls.push(id);
      return shot(++n);
    });
    const seen: CaptureView[] = [];
    const a = subscribeCapture(undefined, (v) => seen.push(v));
    const b = subscribeCapture(null, () => undefined);
    const c = subscribeCapture(7, () => undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual([null, 7]);
    expect(seen.at(-1)?.shot?.dataUrl).toBe('data:image/jpeg;base64,1');
    await vi.advanceTimersByTimeAsync(CAPTURE_PERIOD_MS);
    expect(calls).toEqual([null, 7, null, 7]);
    a.unsubscribe();
    c.unsubscribe();
    await vi.advanceTimersByTimeAsync(CAPTURE_PERIOD_MS);
    expect(calls.filter((x) => x === null)).toHaveLength(3);
    expect(calls.filter((x) => x === 7)).toHaveLength(2);
    b.unsubscribe();
    await vi.advanceTimersByTimeAsync(CAPTURE_PERIOD_MS * 3);
    expect(calls).toHaveLength(5);
    // The next subscriber finds the last shot at once, and the loop starts again.
    const again = subscribeCapture(null, () => undefined);
    expect(again.view.shot).not.toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(6);
    again.unsubscribe();
  });

  it('keeps one capture in flight and the last good picture over a failure', async () => {
    let release: (() => void) | null = null;
    let mode: 'slow' | 'fail' | 'ok' = 'slow';
    const capture = vi.fn(async () => {
      if (mode === 'slow') await new Promise<void>((r) => (release = r));
      if (mode === 'fail') throw new Error('Chrome window not found');
      return shot(1);
    });
    resetCaptureForTests(capture);
    const seen: CaptureView[] = [];
    const sub = subscribeCapture(null, (v) => seen.push(v));
    await vi.advanceTimersByTimeAsync(CAPTURE_PERIOD_MS * 3);
    expect(capture).toHaveBeenCalledTimes(1);
    mode = 'ok';
    release!();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen.at(-1)).toEqual({ shot: shot(1), error: null });
    mode = 'fail';
    await vi.advanceTimersByTimeAsync(CAPTURE_PERIOD_MS);
    expect(seen.at(-1)).toEqual({ shot: shot(1), error: 'Chrome window not found' });
    sub.unsubscribe();
  });
});
