// The stage always shows a main session while a top-level session exists: when main is empty or
// names a session that is not top-level, the first top-level session takes it.
import type { SessionRecord } from '../store';

export function fallbackMain(sessions: SessionRecord[], mainId: string | null): string | null {
  const top = sessions.filter((r) => !r.parentId);
  if (mainId && top.some((r) => r.id === mainId)) return null;
  return top[0]?.id ?? null;
}

/// Applies the fallback to a store; answers whether main changed.
export function applyMainFallback(store: { getState(): { sessions: SessionRecord[]; mainId: string | null; setMain(id: string | null): void } }): boolean {
  const s = store.getState();
  const next = fallbackMain(s.sessions, s.mainId);
  if (!next) return false;
  s.setMain(next);
  return true;
}
