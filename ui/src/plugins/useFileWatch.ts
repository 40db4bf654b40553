// Polls one workspace file while a view shows it. A new path restarts the reading; answers of an
// earlier path or of an earlier poll that land late are dropped.
import { useEffect, useRef, useState } from 'react';
import { readTextFile } from '../ipc';
import { nextJsonValue, readWorkspaceFile, type FileRead } from './workspaceFiles';
import { useLatest } from '../common/useLatest';

export function useFileWatch(path: string | null, intervalMs: number, onRead: (r: FileRead) => void, enabled = true): void {
  const handler = useLatest(onRead);
  useEffect(() => {
    if (!path || !enabled) return;
    let live = true;
    let seq = 0;
    let shown = 0;
    const poll = () => {
      const mine = ++seq;
      void readWorkspaceFile(readTextFile, path).then((r) => {
        if (!live || mine < shown) return;
        shown = mine;
        handler.current(r);
      });
    };
    poll();
    const timer = setInterval(poll, intervalMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [path, intervalMs, enabled, handler]);
}

/// `JsonFileWatch`: the parsed file at once and every interval; an unreadable file gives null,
/// text that does not parse keeps the last value. A file read as the same text as before keeps the
/// value it gave: a new object of the same contents would draw the whole view again every poll.
export function useJsonFileWatch<T>(path: string | null, accept: (v: unknown) => v is T, intervalMs = 2000): T | null {
  const [value, setValue] = useState<T | null>(null);
  const lastText = useRef<string | null>(null);
  useEffect(() => {
    setValue(null);
    lastText.current = null;
  }, [path]);
  useFileWatch(path, intervalMs, (r) => {
    const text = r.kind === 'text' ? r.text : null;
    if (text !== null && text === lastText.current) return;
    lastText.current = text;
    setValue((last) => nextJsonValue(last, r, accept));
  });
  return value;
}
