import { beforeEach, describe, expect, it, vi } from 'vitest';

const sessionList = vi.fn();
vi.mock('../ipc', () => ({ sessionList: () => sessionList() }));

describe('the first calls', () => {
  beforeEach(() => {
    vi.resetModules();
    sessionList.mockReset();
  });

  it('hands the early answer to the first taker only; a shell that mounts again asks anew', async () => {
    const { startFirstCalls, takeSessionList } = await import('./firstCalls');
    sessionList.mockResolvedValueOnce([{ id: 'early' }]).mockResolvedValueOnce([{ id: 'later' }]);
    startFirstCalls();
    expect(sessionList).toHaveBeenCalledTimes(1);
    await expect(takeSessionList()).resolves.toEqual([{ id: 'early' }]);
    await expect(takeSessionList()).resolves.toEqual([{ id: 'later' }]);
    expect(sessionList).toHaveBeenCalledTimes(2);
  });

  it('asks when nothing was started, and an early failure reaches its taker', async () => {
    const { startFirstCalls, takeSessionList } = await import('./firstCalls');
    sessionList.mockResolvedValueOnce([]);
    await expect(takeSessionList()).resolves.toEqual([]);
    sessionList.mockRejectedValueOnce(new Error('bridge error'));
    startFirstCalls();
    // Not reported as unhandled while nobody has taken it yet.
    await new Promise((r) => setTimeout(r, 0));
    await expect(takeSessionList()).rejects.toThrow('bridge error');
  });
});
