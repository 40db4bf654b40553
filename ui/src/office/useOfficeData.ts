// The office's live readings: progress files, last messages and past sessions, each on its
// own clock. Results that arrive after the office closed are dropped.
import { useEffect, useMemo, useState } from 'react';
import { historyPreviews, historySessions, readTextFile, type HistorySession } from '../ipc';
import type { SessionRecord } from '../store';
import { sharedStatusPath, statusFilePath } from '../stage/progress';
import type { Progress } from './model';
import { useLatest } from '../common/useLatest';

export const PROGRESS_POLL_MS = 1200;
export const MESSAGE_POLL_MS = 5000;
export const PAST_LIMIT = 20;

/// phase, activity and updated_at of a progress file; null for anything that is not an object.
export function parseOfficeProgress(text: string): Progress | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof v !== 'object' || v === null || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const out: Progress = {};
  if (typeof o.phase === 'string') out.phase = o.phase;
  if (typeof o.activity === 'string') out.activity = o.activity;
  const u = o.updated_at;
  const ms = typeof u === 'number' ? (u < 1e12 ? u * 1000 : u) : typeof u === 'string' ? Date.parse(u) : NaN;
  if (Number.isFinite(ms)) out.updatedAtMs = ms;
  return out;
}

/// Reads every shown session's own file, and the folder's shared file only for a session that
/// is alone in its folder among the shown ones.
export async function readOfficeProgress(
  shown: Array<Pick<SessionRecord, 'id' | 'cwd'>>,
  read: (path: string) => Promise<string>,
): Promise<Record<string, Progress>> {
  const perFolder = new Map<string, number>();
  for (const s of shown) perFolder.set(s.cwd, (perFolder.get(s.cwd) ?? 0) + 1);
  const out: Record<string, Progress> = {};
  await Promise.all(
    shown.map(async (s) => {
      let p = await read(statusFilePath(s.cwd, s.id)).then(parseOfficeProgress, () => null);
      if (!p && perFolder.get(s.cwd) === 1) p = await read(sharedStatusPath(s.cwd)).then(parseOfficeProgress, () => null);
      if (p) out[s.id] = p;
    }),
  );
  return out;
}

export function useOfficeData(shown: SessionRecord[], departments: string[], showAbsent: boolean) {
  const [progress, setProgress] = useState<Record<string, Progress>>({});
  const [messages, setMessages] = useState<Record<string, string>>({});
  const [past, setPast] = useState<HistorySession[]>([]);

  // Only id and folder decide what is read; a status change does not restart the clocks.
  const shownKey = shown.map((s) => `${s.id}\u0000${s.cwd}\u0000${s.agentKind ?? ''}\u0000${s.createdAt}`).join('\u0001');
  const shownRef = useLatest(shown);

  useEffect(() => {
    let alive = true;
    let shownText = '{}';
    let busy = false;
    const tick = () => {
      if (busy) return;
      busy = true;
      void readOfficeProgress(shownRef.current, readTextFile).then((p) => {
        busy = false;
        if (!alive) return;
        const text = JSON.stringify(p);
        if (text === shownText) return;
        shownText = text;
        setProgress(p);
      });
    };
    tick();
    const timer = setInterval(tick, PROGRESS_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [shownKey, shownRef]);

  useEffect(() => {
    let alive = true;
    const tick = () => {
      const list = shownRef.current;
      const reqs = list.map((s) => ({ cwd: s.cwd, agent: s.agentKind ?? 'claude', startedAt: s.createdAt }));
      historyPreviews(reqs).then(
        (previews) => {
          if (!alive) return;
          const next: Record<string, string> = {};
          for (const p of previews) {
            const s = list.find((r) => r.cwd === p.cwd && r.createdAt === p.startedAt);
            if (s && p.text) next[s.id] = p.text;
          }
          setMessages((old) => (JSON.stringify(old) === JSON.stringify(next) ? old : next));
        },
        () => undefined,
      );
    };
    tick();
    const timer = setInterval(tick, MESSAGE_POLL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [shownKey, shownRef]);

  const deptKey = departments.join('\u0001');
  useEffect(() => {
    if (!showAbsent) {
      setPast([]);
      return;
    }
    let alive = true;
    historySessions(deptKey ? deptKey.split('\u0001') : [], PAST_LIMIT).then(
      (list) => alive && setPast(list),
      () => alive && setPast([]),
    );
    return () => {
      alive = false;
    };
  }, [deptKey, showAbsent]);

  return useMemo(() => ({ progress, messages, past }), [progress, messages, past]);
}
