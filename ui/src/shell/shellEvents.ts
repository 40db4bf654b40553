// What the main window shell does with the back end's events. Kept apart from the component so
// that the rules run against a plain store in tests.
import type { StatusEvent } from '../ipc';
import type { DevPreview } from '../store';
import { decideNotices, type Notice } from '../status';
import type { SessionStoreApi } from '../sessions/sessionStart';
import { onCicEvent } from '../viewers/cicRules';

export interface NoticeState {
  windowFocused: boolean;
  lastBackground: Map<string, number>;
}

/// Stores the event, then raises the notices it calls for (decided from the status before it).
export function onStatusEvent(
  store: SessionStoreApi,
  e: StatusEvent,
  notices: NoticeState,
  now: number,
  isPluginFolder: (cwd: string) => boolean,
  notify: (n: Notice) => void,
): void {
  const before = store.getState().sessions.find((r) => r.id === e.id);
  if (before) onCicEvent(store, e, before.lastCicAtMs);
  // Stored even for a session the store does not list yet: the store keeps it for the record.
  store.getState().setStatus(e.id, {
    status: e.status,
    exitCode: e.exitCode,
    usesCic: e.usesCic,
    tokens: e.tokens,
    contextPct: e.contextPct,
    cicTabId: e.cicTabId,
    lastCicAtMs: e.lastCicAtMs,
    inputOrigin: e.inputOrigin,
    approvalTool: e.approvalTool,
  });
  // A session the user has not seen yet has no status change to be told about.
  if (!before) return;
  const s = store.getState();
  for (const n of decideNotices({
    event: e,
    previousStatus: before.status,
    sessions: s.sessions,
    teamOf: s.teamOf,
    lastInputs: s.lastInputs,
    windowFocused: notices.windowFocused,
    lastBackground: notices.lastBackground,
    now,
    isPluginFolder,
  }))
    notify(n);
}

/// The session a close request aims at, leaving out those whose close is already under way: the
/// focused one, else main, else the one that takes focus once those are gone (the first top-level
/// session outside the pinned column, then a pinned one), else any other.
export function closeTarget(s: ReturnType<SessionStoreApi['getState']>, closing: ReadonlySet<string>): string | null {
  const live = s.sessions.filter((r) => !closing.has(r.id));
  const isLive = (id: string | null): id is string => id !== null && live.some((r) => r.id === id);
  if (isLive(s.focusedId)) return s.focusedId;
  if (isLive(s.mainId)) return s.mainId;
  const pinned = (r: { id: string }) => s.pinnedIds.includes(r.id);
  return (live.find((r) => !r.parentId && !pinned(r)) ?? live.find(pinned) ?? live[0])?.id ?? null;
}

/// The window's close button: one session per request, the focused one, else main; the window
/// itself only once no session is left. Each request acts on the sessions it finds: a request that
/// comes while an earlier close is still waiting for the back end takes the next session, and one
/// that finds every session already closing waits for those closes and then acts on what is left.
export function createCloseHandler(store: SessionStoreApi, close: (id: string) => Promise<void>, destroyWindow: () => Promise<void>): () => Promise<void> {
  const closing = new Map<string, Promise<void>>();
  return async function onCloseRequested() {
    for (;;) {
      const s = store.getState();
      if (s.sessions.length === 0) {
        await destroyWindow();
        return;
      }
      const target = closeTarget(s, new Set(closing.keys()));
      if (target) {
        const done = close(target);
        closing.set(target, done);
        try {
          await done;
        } finally {
          closing.delete(target);
        }
        return;
      }
      if (closing.size === 0) return;
      await Promise.allSettled([...closing.values()]);
    }
  };
}

const VIEWER_LAYOUTS = new Set(['split-right', 'split-bottom', 'drawer']);

export function devPreviewOf(url: string, layout: unknown): DevPreview {
  return { url, layout: typeof layout === 'string' && VIEWER_LAYOUTS.has(layout) ? layout : 'floating' };
}

/// The session an agent's open request aims at: the one named, else main.
export function targetOf(store: SessionStoreApi, sessionId: unknown): string | null {
  return typeof sessionId === 'string' && sessionId !== '' ? sessionId : store.getState().mainId;
}
