// When the session snapshot is written: nothing before the restore has read the previous one,
// and nothing until a watched field changes after it. A restore whose starts all failed would
// otherwise replace the user's sessions with an empty list at once.
import { useEffect, useRef } from 'react';
import { useSessionStore } from '../store';
import type { SnapshotSource } from '../sessions';

export function useSnapshotSaving(restored: boolean, source: SnapshotSource, save: (s: SnapshotSource) => void): void {
  const savedFrom = useRef<unknown[] | null>(null);
  const { sessions, mainId, pinnedIds, pluginUi, stayIds, stayOrder, teamOf } = source;
  useEffect(() => {
    if (!restored) return;
    const watched = [sessions, mainId, pinnedIds, pluginUi, stayIds, stayOrder, teamOf];
    if (savedFrom.current === null) {
      savedFrom.current = watched;
      return;
    }
    if (watched.every((v, i) => Object.is(v, savedFrom.current?.[i]))) return;
    savedFrom.current = watched;
    save({ sessions, mainId, pinnedIds, pluginUi, stayIds, stayOrder, teamOf });
  }, [restored, sessions, mainId, pinnedIds, pluginUi, stayIds, stayOrder, teamOf, save]);
}

/// The saving as a component of its own that reads the plugin views' values itself: they change
/// on every tab switch, and the shell around it need not draw again for that.
export function SnapshotSaving({ restored, source, save }: { restored: boolean; source: Omit<SnapshotSource, 'pluginUi'>; save: (s: SnapshotSource) => void }) {
  const pluginUi = useSessionStore((s) => s.pluginUi);
  useSnapshotSaving(restored, { ...source, pluginUi }, save);
  return null;
}
