// What the main window shell does with the back end's events. Kept apart from the component so
// that the rules run against a plain store in tests.
import type { StatusEvent } from '../ipc';
import type { DevPreview } from '../store';
import { decideNotices, type Notice } from '../status';
import type { SessionStoreApi } from '../sessions/sessionStart';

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
  if (!before) return;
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
  })) notify(n);
}

/// The window's close button: one session per request, the focused one, else main; the window
/// itself only once no session is left.
export async function onCloseRequested(
  store: SessionStoreApi,
  close: (id: string) => Promise<void>,
  destroyWindow: () => Promise<void>,
): Promise<void> {
  const s = store.getState();
  if (s.sessions.length === 0) {
    await destroyWindow();
    return;
  }
  const target = s.focusedId && s.sessions.some((r) => r.id === s.focusedId) ? s.focusedId : s.mainId;
  if (target) await close(target);
}

const VIEWER_LAYOUTS = new Set(['split-right', 'split-bottom', 'drawer']);

export function devPreviewOf(url: string, layout: unknown): DevPreview {
  return { url, layout: typeof layout === 'string' && VIEWER_LAYOUTS.has(layout) ? layout : 'floating' };
}

/// The session an agent's open request aims at: the one named, else main.
export function targetOf(store: SessionStoreApi, sessionId: unknown): string | null {
  return typeof sessionId === 'string' && sessionId !== '' ? sessionId : store.getState().mainId;
}
