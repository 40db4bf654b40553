import { act, cleanup, render, renderHook } from '@testing-library/react';
import { useSessionStore } from '../store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { SnapshotSource } from '../sessions';
import { SnapshotSaving, useSnapshotSaving } from './snapshotSaving';

const source = (over: Partial<SnapshotSource> = {}): SnapshotSource => ({
  sessions: [],
  mainId: null,
  pinnedIds: [],
  pluginUi: {},
  stayIds: new Set(),
  stayOrder: [],
  teamOf: {},
  ...over,
});

describe('snapshot saving', () => {
  afterEach(cleanup);

  it('writes nothing for the restore itself, and then on every change of a watched field', () => {
    // A restore whose starts all failed wrote an empty snapshot at once: the sessions were lost.
    const save = vi.fn();
    const empty = source();
    const { rerender } = renderHook(({ restored, s }) => useSnapshotSaving(restored, s, save), {
      initialProps: { restored: false, s: empty },
    });
    rerender({ restored: true, s: empty });
    rerender({ restored: true, s: empty });
    expect(save).not.toHaveBeenCalled();
    const pinned = { ...empty, pinnedIds: ['s1'] };
    rerender({ restored: true, s: pinned });
    expect(save).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[0]?.[0]).toEqual(pinned);
    rerender({ restored: true, s: pinned });
    expect(save).toHaveBeenCalledTimes(1);
  });

  it('saves a change of a plugin view value that the shell around it does not watch', () => {
    // The shell no longer draws again on every tab switch; the saving must still see the switch.
    const save = vi.fn();
    const { sessions, mainId, pinnedIds, stayIds, stayOrder, teamOf } = source();
    render(<SnapshotSaving restored source={{ sessions, mainId, pinnedIds, stayIds, stayOrder, teamOf }} save={save} />);
    expect(save).not.toHaveBeenCalled();
    act(() => useSessionStore.getState().setPluginUi('s1', { activeTab: 'p2' }));
    expect(save).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[0]?.[0].pluginUi).toEqual({ s1: { activeTab: 'p2' } });
  });
});
