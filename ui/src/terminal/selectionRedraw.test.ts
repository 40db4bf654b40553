// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Terminal } from '@xterm/xterm';
import { skipIdleSelectionRedraws } from './selectionRedraw';

function fakeTerm() {
  const redraws: unknown[][] = [];
  const selection = {
    hasSelection: false,
    refresh(...args: unknown[]) {
      expect(this).toBe(selection);
      redraws.push(args);
    },
  };
  return { term: { _core: { _selectionService: selection } } as unknown as Terminal, selection, redraws };
}

describe('selection redraws', () => {
  it('skips redraws of no selection over none, and keeps every other', () => {
    const { term, selection, redraws } = fakeTerm();
    const handle = skipIdleSelectionRedraws(term);
    expect(handle).not.toBeNull();
    // The first goes through (what was drawn before is unknown), the scrolls after it do not.
    for (let i = 0; i < 5; i++) selection.refresh();
    expect(redraws).toHaveLength(1);
    // A selection is drawn, moved, and cleared: each of these is drawn.
    selection.hasSelection = true;
    selection.refresh(true);
    selection.refresh();
    selection.hasSelection = false;
    selection.refresh();
    selection.refresh();
    expect(redraws).toEqual([[], [true], [], []]);
    // Disposed of: the emulator's own method again.
    handle?.dispose();
    selection.refresh();
    expect(redraws).toHaveLength(5);
  });

  it('leaves an emulator of another shape alone', () => {
    expect(skipIdleSelectionRedraws({} as Terminal)).toBeNull();
    expect(skipIdleSelectionRedraws({ _core: { _selectionService: { refresh: () => undefined } } } as unknown as Terminal)).toBeNull();
  });
});
