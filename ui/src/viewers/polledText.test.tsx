import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Stat = { size: number; modifiedNs: string; changedNs?: string; fileId?: string; recent: boolean } | null;
const disk = { text: 'one', stat: null as Stat, statFails: false, reads: 0 };
vi.mock('../ipc', () => ({
  statFile: async () => {
    if (disk.statFails) throw new Error('metadata: No such file or directory (os error 2)');
    return disk.stat;
  },
  readTextFile: async () => {
    disk.reads++;
    if (disk.text === '') throw new Error('open: No such file or directory (os error 2)');
    return disk.text;
  },
}));
const { usePolledText } = await import('./polledText');

const settled = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
const poll = async () => {
  await act(async () => {
    vi.advanceTimersByTime(1000);
  });
  await settled();
};

beforeEach(() => {
  vi.useFakeTimers();
  Object.assign(disk, { text: 'one', stat: { size: 3, modifiedNs: '10', recent: false }, statFails: false, reads: 0 });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('polled file text', () => {
  it('reads only when size or time moved since the last read', async () => {
    const { result } = renderHook(() => usePolledText('/d.md', 1000));
    await settled();
    expect(result.current.text).toBe('one');
    expect(disk.reads).toBe(1);
    await poll();
    await poll();
    expect(disk.reads).toBe(1);
    // Same size, new time.
    disk.text = 'two';
    disk.stat = { size: 3, modifiedNs: '11', recent: false };
    await poll();
    expect(result.current.text).toBe('two');
    expect(disk.reads).toBe(2);
    // New size, same time (a clock set back, a copy keeping times).
    disk.text = 'three';
    disk.stat = { size: 5, modifiedNs: '11', recent: false };
    await poll();
    expect(result.current.text).toBe('three');
    await poll();
    expect(disk.reads).toBe(3);
    // Size and time put back (`cp -p`, `touch -r`): the status-change time or the identity moved.
    disk.text = 'there';
    disk.stat = { size: 5, modifiedNs: '11', changedNs: '20', recent: false };
    await poll();
    expect(result.current.text).toBe('there');
    disk.text = 'thorn';
    disk.stat = { size: 5, modifiedNs: '11', changedNs: '20', fileId: '1:2', recent: false };
    await poll();
    expect(result.current.text).toBe('thorn');
    await poll();
    expect(disk.reads).toBe(5);
  });

  it('keeps reading while the file is too fresh for its stat, and when there is no stat', async () => {
    disk.stat = { size: 3, modifiedNs: '10', recent: true };
    const { result } = renderHook(() => usePolledText('/d.md', 1000));
    await settled();
    // Rewritten within the same time tick: the stat alone could not tell.
    disk.text = 'owt';
    await poll();
    expect(result.current.text).toBe('owt');
    disk.stat = { size: 3, modifiedNs: '10', recent: false };
    await poll();
    await poll();
    expect(disk.reads).toBe(3);
    disk.statFails = true;
    await poll();
    await poll();
    expect(disk.reads).toBe(5);
    disk.statFails = false;
    disk.stat = null;
    await poll();
    expect(disk.reads).toBe(6);
  });

  it('after a failed read reads again even when the stat did not move', async () => {
    const { result } = renderHook(() => usePolledText('/d.md', 1000));
    await settled();
    disk.text = '';
    disk.stat = { size: 0, modifiedNs: '12', recent: false };
    await poll();
    expect(result.current).toEqual({ text: 'one', error: 'open: No such file or directory (os error 2)' });
    disk.text = 'back';
    await poll();
    expect(result.current).toEqual({ text: 'back', error: null });
  });
});
