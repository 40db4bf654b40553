// The root of the interface: loads the sessions, keeps them current from the back end's status
// events, and lays out the main session beside a rail of thumbnails.
import { useEffect } from 'react';
import { EVENTS, sessionList, useBackendEvent, type StatusEvent } from './ipc';
import { useSessionStore } from './store';
import { TerminalSlot } from './terminal';
import { SettingsDrawer, installFontShortcuts, useAppearanceFollower } from './settings';

function onStatus(e: StatusEvent): void {
  useSessionStore.getState().setStatus(e.id, {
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
}

export function App() {
  const sessions = useSessionStore((s) => s.sessions);
  const mainId = useSessionStore((s) => s.mainId);
  const railOpen = useSessionStore((s) => s.railOpen);
  const toggleDrawer = useSessionStore((s) => s.toggleDrawer);
  useAppearanceFollower();
  useBackendEvent<StatusEvent>(EVENTS.sessionState, onStatus);

  useEffect(() => installFontShortcuts(), []);

  useEffect(() => {
    sessionList().then(
      (list) => useSessionStore.getState().hydrate(list),
      (e: unknown) => console.warn('[korvane] session_list failed', e),
    );
  }, []);

  const topLevel = sessions.filter((r) => !r.parentId);
  const main = topLevel.find((r) => r.id === mainId);
  const thumbs = topLevel.filter((r) => r.id !== mainId);

  return (
    <div className="app-shell">
      <header className="topbar">
        <span className="brand">korvane</span>
        <span className="topbar-spacer" />
        <button type="button" className="pane-btn" title="ショートカット一覧 (⌘K)" onClick={() => toggleDrawer('shortcuts')}>
          ⌨
        </button>
        <button type="button" className="pane-btn" title="設定" onClick={() => toggleDrawer('settings')}>
          ⚙
        </button>
      </header>
      <div className="stage">
        <main className="main-pane">
          {main ? (
            <>
              <div className="pane-header">
                <span className={`status-dot status-${main.status}`} />
                <span className="pane-label">{main.label}</span>
                <span className="pane-status">{main.status}</span>
              </div>
              <TerminalSlot sessionId={main.id} isMain />
            </>
          ) : (
            <div className="empty-stage">セッションがありません</div>
          )}
        </main>
        {railOpen && thumbs.length > 0 && (
          <aside className="rail">
            {thumbs.map((r) => (
              <button
                type="button"
                key={r.id}
                className="thumb"
                data-session-id={r.id}
                onClick={() => useSessionStore.getState().setMain(r.id)}
              >
                <span className="thumb-label">
                  <span className={`status-dot status-${r.status}`} /> {r.label}
                </span>
                <TerminalSlot sessionId={r.id} isMain={false} />
              </button>
            ))}
          </aside>
        )}
      </div>
      <SettingsDrawer />
    </div>
  );
}
