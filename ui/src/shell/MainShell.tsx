// The root of the window: the top bar, the welcome screen or the workspace with the stage, and
// everything that lives as long as the page (restore, snapshot saving, event handlers).
import { MediaOverlay } from '../media/MediaOverlay';
import { Activity, Suspense, lazy, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { EVENTS, appVersion, devviewDestroy, openUrl, pluginEnsureWorkspace, subscribe, windowOp, type StatusEvent } from '../ipc';
import { usePluginInstalls, useSessionStore, useSettings, type SessionRecord } from '../store';
import { SettingsDrawer, useAppearanceFollower } from '../settings';
import { MemoryHubDialog, MemoryOnboarding } from '../memory';
import { terminalHost } from '../terminal';
import { notifyNative } from '../status';
import { sessionOps, syncClaudeInstructions } from '../sessions';
import { entryForPlugin, isBuiltinPlugin, isPluginInstalled, pluginIdOfPath } from '../plugins/catalog';
import { installPlugin } from '../plugins/install';
import { startAutoRefresh } from '../plugins/autoRefresh';
import { rendererFor } from '../plugins/renderers';
import { typePrompt } from '../plugins/promptTyper';
import { chat } from '../plugins/chat';
import { initAnalytics, track, trackModeChanged, trackUiAction } from '../analytics/track';
import { FeedbackButton } from '../analytics/FeedbackButton';
import { HEARTBEAT_MS, heartbeatProps } from '../analytics/heartbeat';
import { UpdaterDialog, VersionBadge, WhatsNewDialog, useUpdateSchedule, type WhatsNewPlugins } from '../updater';
import { Icon } from '../common/Icon';
import { applyMainFallback } from '../stage/mainFallback';
import { useOverlayDetector } from '../viewers/overlayDetector';
import { followMainTab } from '../viewers/cicRules';
import { createCloseHandler, devPreviewOf, onStatusEvent, targetOf, type NoticeState } from './shellEvents';
import { toggleMaximize } from './placement';
import { RegionBoundary } from '../common/RegionBoundary';
import { SnapshotSaving } from './snapshotSaving';
import { firstScreenPainted } from './firstScreen';
import { takeSessionList } from './firstCalls';
import { FollowCountdown, FollowToggle } from '../follow';
import { linuxKey } from '../keys';
import { GroupingBar, WatchButton } from '../stage/teams';
import { AutoTile, DuplicateChoice, useDuplicateChoice, useFollow, useGlobalKeys } from './interaction';
import { UsageIndicator } from '../usage/UsageIndicator';
import { FileTreePanel, FileTreeResizer } from '../workspace/FileTreePanel';
import { NewSessionPicker } from '../launch/NewSessionPicker';
import { WelcomeScreen } from '../launch/WelcomeScreen';
import { OfficeToggle, useOfficeOpen } from '../office';
import { PluginLibraryDialog } from '../launch/PluginLibraryDialog';
import { NewSessionMenu } from '../launch/NewSessionMenu';
import './shell.css';
import { keyText } from '../common/shortcutTable';

// The stage (panes, thumbnails, viewers, plugin views) is a chunk of its own: the first screen
// is the welcome screen, and the stage loads once the first screen is up or a session shows. A
// chunk that fails to load is an error of the stage's region.
export const loadStage = () => import('../stage/SessionStage');
const SessionStage = lazy(() => loadStage().then((m) => ({ default: m.SessionStage })));

const isPluginFolder = (cwd: string) => pluginIdOfPath(cwd) !== null;
const store = useSessionStore;

interface McpPayload {
  sessionId?: unknown;
  path?: unknown;
  url?: unknown;
  layout?: unknown;
  title?: unknown;
  body?: unknown;
  id?: unknown;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/// The application version: null until read, "" when reading failed. Starts analytics with it.
function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    appVersion().then(
      (v) => {
        setVersion(v);
        initAnalytics(useSettings.getState().telemetry, v);
      },
      () => {
        setVersion('');
        initAnalytics(useSettings.getState().telemetry, 'unknown');
      },
    );
    const timer = setInterval(() => {
      if (document.visibilityState === 'hidden') return;
      track('app_heartbeat', heartbeatProps(store.getState()));
    }, HEARTBEAT_MS);
    return () => clearInterval(timer);
  }, []);
  return version;
}

// What's New offers to add the plugin a release brought: installed through the plugin store,
// opened as a session in its workspace.
const whatsNewPlugins: WhatsNewPlugins = {
  isInstalled: (id) => isPluginInstalled(usePluginInstalls.getState().installed, entryForPlugin(id)),
  refreshInstalled: () => usePluginInstalls.getState().refresh(),
  install: (id) => installPlugin(id),
  open: async (id) => {
    const entry = entryForPlugin(id);
    if (!entry.workspaceId) return;
    const cwd = await pluginEnsureWorkspace(entry.workspaceId, entry.workspaceTemplates ?? {}, entry.workspaceData ?? {});
    return sessionOps.startSession({ cwd });
  },
};

/// Registers the page-long listeners and timers once. They are in place before the shell is
/// first seen: a layout effect runs in the task that puts the shell on screen, while a passive
/// one may run after other tasks, and a back-end event (an agent's request for a session)
/// arriving in between would find nobody listening and be lost.
function usePageLife(notices: React.MutableRefObject<NoticeState>, setRestored: (v: boolean) => void) {
  useLayoutEffect(() => {
    const offs: Array<() => void> = [];
    void syncClaudeInstructions();

    const onClick = (e: MouseEvent) => {
      const a = (e.target as Element | null)?.closest?.('a[href]');
      const href = a?.getAttribute('href') ?? '';
      if (/^https?:\/\//.test(href)) {
        e.preventDefault();
        void openUrl(href).catch(() => undefined);
      }
    };
    document.addEventListener('click', onClick);
    offs.push(() => document.removeEventListener('click', onClick));
    // The font-size and window-placement keys belong to the global shortcut table (useGlobalKeys).

    let alive = true;
    sessionOps
      .restoreSnapshot()
      .catch((err: unknown) => console.warn('[korvane] session restore failed', err))
      .finally(() => {
        if (alive) setRestored(true);
      });

    windowOp<boolean>('is_focused').then(
      (f) => (notices.current.windowFocused = Boolean(f)),
      () => undefined,
    );
    offs.push(subscribe(EVENTS.windowFocus, () => (notices.current.windowFocused = true)));
    offs.push(subscribe(EVENTS.windowBlur, () => (notices.current.windowFocused = false)));

    void devviewDestroy().catch(() => undefined);
    takeSessionList().then(
      (list) => {
        if (list.length > 0) store.getState().hydrate(list);
        void chat.endStrayHelpers().catch((err: unknown) => console.warn('[plugin-chat] stray helpers', err));
      },
      () => undefined,
    );

    offs.push(followMainTab(store));
    offs.push(
      subscribe<StatusEvent>(EVENTS.sessionState, (e) =>
        onStatusEvent(store, e, notices.current, Date.now(), isPluginFolder, (n) => void notifyNative(n.title, n.body)),
      ),
    );
    // The refresh prompts are the plugins' own, registered by their chunk: refreshes start once
    // it is in. The chunk (150 KB and a style sheet) loads after the first screen: imported here
    // it was fetched, evaluated and its style sheet put into the document before the first
    // screen was painted, which shows none of it.
    let stopAutoRefresh: (() => void) | null = null;
    firstScreenPainted
      .then(() => import('../plugins'))
      .then(
        () => {
          if (!alive) return;
          stopAutoRefresh = startAutoRefresh(
            {
              storage: window.localStorage,
              now: Date.now,
              pluginIdOf: pluginIdOfPath,
              promptOf: (id) => (isBuiltinPlugin(id) ? rendererFor(id).refreshPrompt : undefined),
              type: typePrompt,
            },
            () => store.getState().sessions,
          );
        },
        (err: unknown) => console.warn('[korvane] the plugins failed to load; no automatic refresh', err),
      );
    offs.push(() => stopAutoRefresh?.());
    const onCloseRequested = createCloseHandler(store, sessionOps.closeSession, () => windowOp('destroy').then(() => undefined));
    offs.push(
      subscribe(EVENTS.closeRequested, () => {
        void onCloseRequested().catch((err: unknown) => console.warn('[korvane] close request failed', err));
      }),
    );
    offs.push(
      subscribe<McpPayload>(EVENTS.mcpOpenMarkdown, (p) => {
        const target = targetOf(store, p.sessionId);
        if (target && text(p.path)) store.getState().setMarkdownPath(target, text(p.path));
      }),
    );
    offs.push(
      subscribe<McpPayload>(EVENTS.mcpOpenDevPreview, (p) => {
        const target = targetOf(store, p.sessionId);
        if (target && text(p.url)) store.getState().setDevPreview(target, devPreviewOf(text(p.url), p.layout));
      }),
    );
    offs.push(subscribe<McpPayload>(EVENTS.mcpNotify, (p) => void notifyNative(text(p.title), text(p.body))));
    offs.push(
      subscribe<McpPayload>(EVENTS.mcpKillSession, (p) => {
        if (text(p.id)) void sessionOps.closeSession(text(p.id)).catch((err: unknown) => console.warn('[korvane] kill request failed', err));
      }),
    );
    offs.push(subscribe(EVENTS.mcpSpawnSession, (p) => void sessionOps.handleSpawnRequest((p ?? {}) as object)));

    return () => {
      alive = false;
      for (const off of offs) off();
    };
  }, [notices, setRestored]);
}

export function MainShell() {
  useAppearanceFollower();
  const notices = useRef<NoticeState>({ windowFocused: true, lastBackground: new Map() });
  const [restored, setRestored] = useState(false);
  const [memoryOpen, setMemoryOpen] = useState(false);
  usePageLife(notices, setRestored);
  const version = useAppVersion();
  const updates = useUpdateSchedule();
  const follow = useFollow();
  const [dupChoice, showDupChoice, hideDupChoice] = useDuplicateChoice();
  useGlobalKeys(follow, showDupChoice);
  useOverlayDetector();

  // The shell takes from the session list only what it shows itself, as plain values: a status
  // change of some session must not draw the whole window again.
  const hasSessions = useSessionStore((s) => s.sessions.length > 0);
  const mainId = useSessionStore((s) => s.mainId);
  const focusedId = useSessionStore((s) => s.focusedId);
  const viewMode = useSessionStore((s) => s.viewMode);
  const officeOpen = useOfficeOpen();
  const railOpen = useSessionStore((s) => s.railOpen);
  const railWidth = useSessionStore((s) => s.railWidth);
  const fileTreeWidth = useSessionStore((s) => s.fileTreeWidth);
  const toggleDrawer = useSessionStore((s) => s.toggleDrawer);
  const dragFrom = useRef<{ x: number; y: number } | null>(null);

  const topCount = useSessionStore((s) => topLevelCount(s.sessions));
  useEffect(() => {
    applyMainFallback(store);
  }, [mainId, topCount]);

  // A session that starts waiting gets the keyboard, on the next frame.
  const focusedStatus = useSessionStore((s) => s.sessions.find((r) => r.id === s.focusedId)?.status);
  const mainStatus = useSessionStore((s) => s.sessions.find((r) => r.id === s.mainId)?.status);
  useFocusWhenWaiting(focusedId, focusedStatus);
  useFocusWhenWaiting(mainId, mainStatus);

  const fileTreeOpen = useSessionStore((s) => s.fileTreeOpen);
  const pickerOpen = useSessionStore((s) => s.pickerOpen);
  const libraryOpen = useSessionStore((s) => s.pluginLibraryOpen);
  const newSessionGroup = useRef<HTMLDivElement | null>(null);
  const mainCwd = useSessionStore((s) => s.sessions.find((r) => r.id === s.mainId)?.cwd);
  // The button starts a session with the folder dialog and the default agent; ⌘N opens the picker.
  const startPlainSession = () => {
    trackUiAction('new', 'click');
    void sessionOps.startSession();
  };

  return (
    <div className="app-shell main-shell">
      <ShellSnapshotSaving restored={restored} />
      <AutoTile />
      <header
        className="topbar"
        onMouseDown={(e) => {
          if (e.button !== 0 || (e.target as Element).closest('.topbar-right')) return;
          e.preventDefault();
          dragFrom.current = { x: e.clientX, y: e.clientY };
        }}
        onMouseUp={() => (dragFrom.current = null)}
        onMouseMove={(e) => {
          // The drag starts once the pointer moves, so that a double-click stays a double-click
          // (a window manager's move would take the second press).
          const from = dragFrom.current;
          if (!from || (e.buttons & 1) === 0) return;
          if (Math.abs(e.clientX - from.x) + Math.abs(e.clientY - from.y) < 3) return;
          dragFrom.current = null;
          void windowOp('start_dragging').catch(() => undefined);
        }}
        onDoubleClick={(e) => {
          if ((e.target as Element).closest('.topbar-right')) return;
          void toggleMaximize();
        }}
      >
        <div className="topbar-left">
          <span className="brand">korvane</span>
          <VersionBadge version={version} state={updates.state} onClick={updates.badgeClick} />
        </div>
        <span className="topbar-spacer" />
        <RegionBoundary region="top bar">
          <div className="topbar-right">
            <UsageIndicator />
            <FollowToggle label={linuxKey} />
            <WatchButton />
            <OfficeToggle />
            <button
              type="button"
              className="view-mode-toggle"
              title={viewMode === 'tile' ? keyText('メイン+サイドバー表示に戻る (⌘↑↓)') : keyText('全タイル表示に切替 (⌘↑↓)')}
              onClick={() => {
                store.getState().toggleViewMode();
                trackModeChanged('view', store.getState().viewMode, 'click');
              }}
            >
              <Icon name={viewMode === 'tile' ? 'sidebar' : 'grid'} />
            </button>
            <button
              type="button"
              className={railOpen ? 'view-mode-toggle rail-toggle is-on' : 'view-mode-toggle rail-toggle'}
              title={railOpen ? keyText('プレビューサイドバーを隠す (⌘L)') : keyText('プレビューサイドバーを表示 (⌘L)')}
              onClick={() => {
                store.getState().toggleRail();
                trackModeChanged('rail', store.getState().railOpen, 'click');
              }}
            >
              <Icon name="panel-right" />
            </button>
            <button
              type="button"
              className="keyboard-btn memory-hub-btn"
              title="記憶ハブ — プロジェクト横断の記憶を見る"
              aria-label="記憶ハブ"
              onClick={() => {
                trackUiAction('memory', 'click');
                setMemoryOpen(true);
              }}
            >
              <Icon name="memory" />
            </button>
            <FeedbackButton appVersion={version === null ? '' : version === '' ? '?' : version} />
            <button
              type="button"
              className="pane-btn keyboard-btn"
              title={`ショートカット一覧 (${linuxKey('⌘K')})`}
              onClick={() => {
                toggleDrawer('shortcuts');
                trackUiAction('drawer', 'click');
              }}
            >
              <Icon name="keyboard" />
            </button>
            <button
              type="button"
              className="pane-btn"
              title="設定"
              onClick={() => {
                toggleDrawer('settings');
                trackUiAction('settings', 'click');
              }}
            >
              <Icon name="settings" />
            </button>
          </div>
        </RegionBoundary>
      </header>
      {/* The open office covers the workspace whole and shows every session itself: the workspace
          is set aside meanwhile (not drawn, its updates left for idle time, its effects stopped). */}
      <Activity mode={officeOpen ? 'hidden' : 'visible'}>
        <div className="main-area">
          <div className="content-area">
            {!hasSessions ? (
              <RegionBoundary region="welcome">
                <WelcomeScreen />
              </RegionBoundary>
            ) : (
              <div className="workspace" style={{ '--rail-width': `${railWidth}px`, '--filetree-width': `${fileTreeWidth}px` } as React.CSSProperties}>
                {fileTreeOpen && mainId && mainCwd !== undefined && (
                  <RegionBoundary region="file tree">
                    <FileTreePanel sessionId={mainId} cwd={mainCwd} />
                    <FileTreeResizer />
                  </RegionBoundary>
                )}
                <RegionBoundary region="stage">
                  <Suspense fallback={null}>
                    <SessionStage />
                  </Suspense>
                </RegionBoundary>
                {(viewMode === 'tile' || railOpen) && (
                  <div className="new-session-wrap rail-footer-floating" ref={newSessionGroup}>
                    <button type="button" className="new-session" title={keyText('新規セッション (⌘N)')} onClick={startPlainSession}>
                      <Icon name="plus" />
                      新規セッション
                    </button>
                    <NewSessionMenu group={newSessionGroup} />
                  </div>
                )}
              </div>
            )}
          </div>
        </div>
      </Activity>
      <RegionBoundary region="drawer">
        <SettingsDrawer />
      </RegionBoundary>
      <FollowCountdown follow={follow} />
      {dupChoice && <DuplicateChoice onClose={hideDupChoice} />}
      {pickerOpen && hasSessions && <NewSessionPicker onClose={() => store.getState().setPickerOpen(false)} />}
      <PluginLibraryDialog open={libraryOpen} onClose={() => store.getState().setPluginLibraryOpen(false)} />
      <GroupingBar />
      <UpdaterDialog open={updates.open} state={updates.state} onClose={() => updates.setOpen(false)} />
      <WhatsNewDialog plugins={whatsNewPlugins} />
      {memoryOpen && (
        <Suspense fallback={null}>
          <MemoryHubDialog onClose={() => setMemoryOpen(false)} />
        </Suspense>
      )}
      <MemoryOnboarding />
      <RegionBoundary region="media viewer">
        <MediaOverlay />
      </RegionBoundary>
    </div>
  );
}

function topLevelCount(sessions: readonly SessionRecord[]): number {
  let n = 0;
  for (const r of sessions) if (!r.parentId) n++;
  return n;
}

/// The snapshot's fields are read here, not in the shell, so that saving after a change redraws
/// nothing else.
function ShellSnapshotSaving({ restored }: { restored: boolean }) {
  const sessions = useSessionStore((s) => s.sessions);
  const mainId = useSessionStore((s) => s.mainId);
  const pinnedIds = useSessionStore((s) => s.pinnedIds);
  const stayIds = useSessionStore((s) => s.stayIds);
  const stayOrder = useSessionStore((s) => s.stayOrder);
  const teamOf = useSessionStore((s) => s.teamOf);
  return <SnapshotSaving restored={restored} source={{ sessions, mainId, pinnedIds, stayIds, stayOrder, teamOf }} save={sessionOps.saveSnapshot} />;
}

function useFocusWhenWaiting(id: string | null, status: string | undefined) {
  useEffect(() => {
    if (!id || (status !== 'awaiting-input' && status !== 'awaiting-approval')) return;
    // A dialog or picker that is open keeps the keyboard: the terminal takes it only with none.
    const frame = requestAnimationFrame(() => {
      if (useSessionStore.getState().overlayCount === 0) terminalHost.focus(id);
    });
    return () => cancelAnimationFrame(frame);
  }, [id, status]);
}
