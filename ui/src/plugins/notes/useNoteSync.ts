// The hook form of a note page's file: its snapshot, the edit and restore calls, and the poll.
import { useEffect, useRef, useState } from 'react';
import { createDir, noteDigest, noteSave, readTextFile, writeTextFile } from '../../ipc';
import { NOTE_POLL_MS, NoteSync, type NoteDraft, type NoteSnapshot, type NoteSyncDeps } from './noteSync';
import type { NoteFs } from './noteModel';

export const liveNoteFs: NoteFs = {
  read: readTextFile,
  write: writeTextFile,
  createDir: async (path) => {
    await createDir(path);
  },
  now: () => Date.now(),
};

const liveDeps: NoteSyncDeps = {
  ...liveNoteFs,
  setTimer: (fn, ms) => window.setTimeout(fn, ms),
  clearTimer: (h) => window.clearTimeout(h as number),
  digest: noteDigest,
  saveNote: noteSave,
};

export function useNoteSync(folder: string, pageId: string, path: string | null, pauseMs: number) {
  const [snap, setSnap] = useState<NoteSnapshot>({ text: null, loads: 0, error: null });
  const sync = useRef<NoteSync | null>(null);
  useEffect(() => {
    if (!path) {
      setSnap({ text: null, loads: 0, error: 'このタブのファイル名は使えません' });
      return;
    }
    const s = new NoteSync(liveDeps, folder, pageId, path, pauseMs, setSnap);
    sync.current = s;
    setSnap(s.snapshot);
    void s.poll();
    const t = window.setInterval(() => void s.poll(), NOTE_POLL_MS);
    return () => {
      window.clearInterval(t);
      s.stop();
      if (sync.current === s) sync.current = null;
    };
  }, [folder, pageId, path, pauseMs]);
  return {
    snap,
    edit: (text: string | NoteDraft) => sync.current?.edit(text),
    restoreNow: (text: string) => sync.current?.restoreNow(text) ?? Promise.resolve(),
  };
}
