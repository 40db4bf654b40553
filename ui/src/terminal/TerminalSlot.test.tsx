import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The emulator's chunk, as the slot sees it: whether it loads, and what was asked of it.
let failLoad = false;
const calls: string[] = [];
const fakeHost = {
  host: (id: string, _el: HTMLElement, isMain: boolean) => {
    calls.push(`host ${id} ${isMain ? 'main' : 'thumb'}`);
    return () => calls.push(`release ${id}`);
  },
  focus: (id: string) => calls.push(`focus ${id}`),
  fitMain: (id: string) => calls.push(`fit ${id}`),
};

async function load() {
  vi.resetModules();
  vi.doMock('./terminalHost', () => {
    if (failLoad) throw new Error('the chunk could not be fetched');
    return fakeHost;
  });
  const { TerminalSlot } = await import('./TerminalSlot');
  const lazyHost = await import('./lazyHost');
  const { RegionBoundary } = await import('../common/RegionBoundary');
  return { TerminalSlot, lazyHost, RegionBoundary };
}

describe('terminal slot over the lazily loaded host', () => {
  beforeEach(() => {
    failLoad = false;
    calls.length = 0;
  });
  afterEach(cleanup);

  it('shows a host that failed to load as the region error, and loads it again on request', async () => {
    const { TerminalSlot, RegionBoundary } = await load();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    failLoad = true;
    render(
      <RegionBoundary region="stage">
        <TerminalSlot sessionId="s1" isMain />
      </RegionBoundary>,
    );
    const alert = await screen.findByRole('alert');
    // (The test runner wraps the module's error in its own text.)
    expect(alert.getAttribute('data-region')).toBe('stage');
    failLoad = false;
    fireEvent.click(screen.getByText('再表示'));
    await waitFor(() => expect(calls).toEqual(['host s1 main']));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('gives the focus asked for before the host loaded to that session once its terminal shows', async () => {
    const { TerminalSlot, lazyHost } = await load();
    lazyHost.focus('s2');
    // Nothing exists yet to scroll, dispose or read.
    lazyHost.scroll('s2', 1, 'line');
    expect(lazyHost.bufferLines('s2').count).toBe(0);
    render(
      <>
        <TerminalSlot sessionId="s1" isMain={false} />
        <TerminalSlot sessionId="s2" isMain />
      </>,
    );
    await waitFor(() => expect(calls).toContain('focus s2'));
    expect(calls.filter((c) => c.startsWith('focus'))).toEqual(['focus s2']);
    expect(calls.indexOf('host s2 main')).toBeLessThan(calls.indexOf('focus s2'));
    // Once loaded the slot hosts at once, and a later focus goes straight to the host.
    cleanup();
    calls.length = 0;
    render(<TerminalSlot sessionId="s3" isMain />);
    expect(calls).toEqual(['host s3 main']);
    lazyHost.focus('s3');
    expect(calls).toEqual(['host s3 main', 'focus s3']);
  });
});
