// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { snap, snapFrame, workAreaAt, type Monitor } from './snap';

describe('window snapping', () => {
  const area = { x: 100, y: 30, w: 1921, h: 1050 };
  it('frames each mode inside the work area', () => {
    expect(snapFrame('leftHalf', area)).toEqual({ x: 100, y: 30, w: 961, h: 1050 });
    expect(snapFrame('rightHalf', area)).toEqual({ x: 1060, y: 30, w: 961, h: 1050 });
    expect(snapFrame('left23', area)).toEqual({ x: 100, y: 30, w: 1281, h: 1050 });
    expect(snapFrame('right23', area)).toEqual({ x: 740, y: 30, w: 1281, h: 1050 });
    expect(snapFrame('max', area)).toEqual(area);
  });

  const monitors: Monitor[] = [
    { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 }, workArea: { x: 0, y: 27, width: 1920, height: 1053 } },
    { position: { x: 1920, y: 0 }, size: { width: 2560, height: 1440 } },
  ];
  it('takes the monitor holding the window, else the nearest one', () => {
    expect(workAreaAt(monitors, 50, 50)).toEqual({ x: 0, y: 27, w: 1920, h: 1053 });
    expect(workAreaAt(monitors, 2000, 10)).toEqual({ x: 1920, y: 0, w: 2560, h: 1440 });
    expect(workAreaAt(monitors, 9000, -40)).toEqual({ x: 1920, y: 0, w: 2560, h: 1440 });
    expect(workAreaAt([], 0, 0)).toBeNull();
  });

  function shell(opts: { snapFails: boolean; maximized?: boolean; monitors?: Monitor[]; failOp?: string }) {
    const calls: Array<[string, unknown]> = [];
    const logs: unknown[][] = [];
    const deps = {
      snapWindow: async (mode: string) => {
        calls.push(['snap_window', mode]);
        if (opts.snapFails) throw 'window is not a webview window';
      },
      windowOp: async <T>(op: string, args?: object): Promise<T> => {
        calls.push([op, args]);
        if (op === opts.failOp) throw `${op} failed`;
        const answers: Record<string, unknown> = {
          available_monitors: opts.monitors ?? monitors,
          outer_position: { x: 10, y: 40 },
          is_maximized: opts.maximized ?? false,
        };
        return (answers[op] ?? null) as T;
      },
      log: (...a: unknown[]) => logs.push(a),
    };
    return { calls, logs, deps };
  }

  it('uses the back end when it answers, else moves the window itself', async () => {
    const ok = shell({ snapFails: false });
    await snap('leftHalf', ok.deps);
    expect(ok.calls).toEqual([['snap_window', 'leftHalf']]);

    const fallback = shell({ snapFails: true, maximized: true });
    await snap('right23', fallback.deps);
    expect(fallback.calls.slice(4)).toEqual([
      ['unmaximize', undefined],
      ['set_position', { value: { Physical: { x: 640, y: 27 } } }],
      ['set_size', { value: { Physical: { width: 1280, height: 1053 } } }],
    ]);
  });

  it('does nothing without a monitor and logs a failing fallback', async () => {
    const none = shell({ snapFails: true, monitors: [] });
    await snap('max', none.deps);
    expect(none.calls.map((c) => c[0])).not.toContain('set_size');
    const broken = shell({ snapFails: true, failOp: 'set_size' });
    await snap('max', broken.deps);
    expect(broken.logs).toEqual([['[snap] failed', 'set_size failed']]);
  });
});
