import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  delete window.__KORVANE_SHELL__;
});

async function load() {
  vi.resetModules();
  return import('./events');
}

describe('event subscriptions', () => {
  it('ends a subscription whose set-up completes after its owner went away', async () => {
    let finish!: (u: () => void) => void;
    const unlisten = vi.fn();
    const handlers: Array<(e: { event: string; payload: unknown }) => void> = [];
    window.__KORVANE_SHELL__ = {
      invoke: vi.fn(),
      listen: vi.fn((_event: string, h: (e: { event: string; payload: unknown }) => void) => {
        handlers.push(h);
        return new Promise<() => void>((r) => (finish = r));
      }),
      Channel: class {
        id = 1;
      },
    };
    const { subscribe } = await load();
    const got: unknown[] = [];
    const dispose = subscribe('session://state', (p) => got.push(p));
    dispose();
    finish(unlisten);
    await vi.waitFor(() => expect(unlisten).toHaveBeenCalledTimes(1));

    const live = subscribe('browser://nav', (p) => got.push(p));
    finish(unlisten);
    await Promise.resolve();
    handlers[1]!({ event: 'browser://nav', payload: { url: 'u' } });
    expect(got).toEqual([{ url: 'u' }]);
    live();
  });

  it('answers a function that does nothing for status and progress events outside the window', async () => {
    const { listenEvent } = await load();
    for (const name of ['session://state', 'memory://progress']) {
      const off = await listenEvent(name, () => undefined);
      expect(off()).toBeUndefined();
    }
    await expect(listenEvent('usage://updated', () => undefined)).rejects.toThrow();
  });
});
