// A file's text kept fresh by polling, for viewers that show a file another program may change.
import { useEffect, useState } from 'react';
import { readTextFile, statFile, type FileStat } from '../ipc';
import { statsProveUnchanged } from './fileStat';

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/// The text of a file, read at once and then every `intervalMs`; a read that lands after the
/// path changed or the user went away is dropped. Identical text keeps the same value, so an
/// unchanged file renders nothing again. Each poll asks the file's stat first and reads only
/// when it moved since the last read (or the file was then too freshly written for its stat to
/// be trusted), so an unchanged file costs one small answer.
export function usePolledText(path: string, intervalMs: number): { text: string | null; error: string | null } {
  const [state, setState] = useState<{ path: string; text: string | null; error: string | null }>({ path, text: null, error: null });
  useEffect(() => {
    let live = true;
    let busy = false;
    // The stat taken just before the last read that succeeded.
    let readAt: FileStat | null = null;
    const unchanged = (now: FileStat | null) => statsProveUnchanged(readAt, now);
    const read = async () => {
      if (busy) return;
      busy = true;
      try {
        const before = await statFile(path).catch(() => null);
        if (!live || unchanged(before)) return;
        try {
          const text = await readTextFile(path);
          readAt = before;
          if (live) setState((old) => (old.path === path && old.text === text && old.error === null ? old : { path, text, error: null }));
        } catch (e: unknown) {
          readAt = null;
          const error = errorText(e);
          if (live) setState((old) => (old.path === path && old.error === error ? old : { path, text: old.path === path ? old.text : null, error }));
        }
      } finally {
        busy = false;
      }
    };
    void read();
    const timer = window.setInterval(() => void read(), intervalMs);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [path, intervalMs]);
  return state.path === path ? { text: state.text, error: state.error } : { text: null, error: null };
}
