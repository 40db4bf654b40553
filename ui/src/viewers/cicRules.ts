// When a session's Chrome preview shows, and what a state event does for it: bring back a
// preview the user closed when the agent returns to Chrome after a pause, and remember the tab
// the session works in, so that the tab comes back when the session becomes main again.
import { activateChromeTabByUrl, chromeActiveTab, type StatusEvent } from '../ipc';
import type { SessionRecord } from '../store';
import type { SessionStoreApi } from '../sessions/sessionStart';

/// The preview shows for this long after the session's last use of Chrome.
export const CIC_VISIBLE_MS = 180_000;
const REVEAL_GAP_MS = 5000;
const BINDING_GAP_MS = 1000;

export function cicShown(s: Pick<SessionRecord, 'usesCic' | 'lastCicAtMs'>, hidden: boolean, now: number): boolean {
  if (!s.usesCic || hidden) return false;
  const t = s.lastCicAtMs;
  return t === null || t === undefined || now - t < CIC_VISIBLE_MS;
}

/// Runs before the event is merged into the store: `previous` is the stored lastCicAtMs.
export function onCicEvent(
  store: SessionStoreApi,
  e: Pick<StatusEvent, 'id' | 'usesCic' | 'lastCicAtMs'>,
  previous: number | null | undefined,
  activeTab: typeof chromeActiveTab = chromeActiveTab,
): void {
  const t = e.lastCicAtMs;
  if (!e.usesCic || !t) return;
  const p = previous ?? null;
  if (p === null || t - p > REVEAL_GAP_MS) store.getState().revealCicPreview(e.id);
  if (p === null || t - p >= BINDING_GAP_MS) {
    activeTab()
      .then((tab) => store.getState().setChromeTabBinding(e.id, { windowTitle: tab.windowTitle, tabUrl: tab.tabUrl }))
      .catch(() => undefined);
  }
}

/// Whenever the main session changes to one with a tab binding, Chrome shows that tab again.
export function followMainTab(store: SessionStoreApi, activate: typeof activateChromeTabByUrl = activateChromeTabByUrl): () => void {
  let last = store.getState().mainId;
  return store.subscribe((s) => {
    if (s.mainId === last) return;
    last = s.mainId;
    const b = last ? s.chromeTabBindings[last] : undefined;
    if (b) void activate(b.windowTitle, b.tabUrl).catch(() => undefined);
  });
}
