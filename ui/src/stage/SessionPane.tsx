// One session shown large: its header with status, facts and buttons, and its terminal.
import { alertText, dialogOpen, sessionWrite } from '../ipc';
import { useSessionStore, type SessionRecord } from '../store';
import { TerminalSlot, terminalHost } from '../terminal';
import { StatusBadge, STATUS_TABLE, showsBadge } from '../status';
import { sessionOps } from '../sessions';
import { Icon } from '../common/Icon';
import { useEffect, useRef, useState } from 'react';
import { DevPreview } from '../viewers/DevPreview';
import { ChromePreview } from '../viewers/ChromePreview';
import { cicShown } from '../viewers/cicRules';
import { BrowserCover, BrowserView } from '../viewers/BrowserView';
import { pluginIdOfPath } from '../plugins/catalog';
// Every plugin's own renderer is registered before a plugin view draws (the registrations come
// with the stage's chunk, not the first screen's).
import '../plugins';
import { isPluginSession } from '../plugins/PluginView';
import { PluginPaneBody, PluginViewModeButton } from '../plugins/viewModes';
import { BranchSwitcher } from '../workspace/BranchSwitcher';
import { asLayout, type Rect, type ViewerLayout } from '../viewers/layout';
import { EditorViewer, MarkdownViewer } from '../viewers/viewerGates';
import { TerminalViewer } from '../viewers/TerminalViewer';
import { AudioTab } from '../audio';
import { keyText } from '../common/shortcutTable';

/// The page id of the audio page a plugin session opens from its pane until the plugin view's
/// own pages (pages.json) take over.
export const PANE_AUDIO_PAGE = 'audio';

export type PaneVariant = 'main' | 'pinned';

const report = (what: string) => (err: unknown) => window.alert(alertText(what, err));

function contextClass(p: number): string {
  return p >= 85 ? 'danger' : p >= 60 ? 'warn' : 'ok';
}

function openDevPreview(id: string): void {
  const s = useSessionStore.getState();
  if (s.devPreviews[id]) {
    s.setDevPreview(id, null);
    return;
  }
  const key = `korvane.devPreview.lastUrl.${id}`;
  // Storage may be unavailable (full, or refused): the address is then asked for each time.
  let url: string | null = null;
  try {
    url = window.localStorage.getItem(key);
  } catch {
    url = null;
  }
  if (!url) url = window.prompt('Dev preview URL', 'http://localhost:3000');
  if (!url) return;
  try {
    window.localStorage.setItem(key, url);
  } catch {
    // Kept for this click only.
  }
  s.setDevPreview(id, { url, layout: 'floating' });
}

export function SessionPane({
  session,
  variant,
  pinIndex,
  tile = false,
  office = false,
  hidden = false,
}: {
  session: SessionRecord;
  variant: PaneVariant;
  pinIndex?: number;
  tile?: boolean;
  office?: boolean;
  /// Kept for when the card is a pane again: its header only, without terminal or viewers.
  hidden?: boolean;
}) {
  const id = session.id;
  const focused = useSessionStore((s) => s.focusedId === id);
  const pinned = useSessionStore((s) => s.pinnedIds.includes(id));
  const lastInput = useSessionStore((s) => s.lastInputs[id] ?? '');
  const hasEditor = useSessionStore((s) => Boolean(s.editorPaths[id]));
  const hasDevPreview = useSessionStore((s) => Boolean(s.devPreviews[id]));
  const cicHidden = useSessionStore((s) => Boolean(s.cicHidden[id]));
  const viewerLayouts = useSessionStore((s) => shownLayouts(s, id))
    .split(',')
    .filter(Boolean) as ViewerLayout[];
  const ratios = useSessionStore((s) => s.splitRatios);
  const awaiting = session.status === 'awaiting-input' || session.status === 'awaiting-approval';
  const store = useSessionStore.getState;
  // One dev-preview webview per window: the main pane drives it, tiles and pins do not.
  const viewerOwner = useSessionStore((s) => s.officeViewerOwnerId);
  const drivesViewers = variant === 'main' && !tile && !office && viewerOwner === null;
  // The viewers drawn in the page itself sit in every pane of the main role, tiles included.
  const showsViewers = variant === 'main' && !office && viewerOwner === null;
  const paneRef = useRef<HTMLDivElement>(null);
  const slot = useSlotRect(paneRef, drivesViewers);
  // The browser plugin's sessions show the in-app browser in place of their terminal; only the
  // main pane holds the one native browser view, tiles show its last snapshot.
  const pluginId = pluginIdOfPath(session.cwd);
  const browserPlugin = pluginId === 'browser';
  // Plugin views are drawn in the viewer pane only; a pinned plugin session shows its terminal.
  const pluginView = !browserPlugin && showsViewers && isPluginSession(session.cwd);
  // Plugin workspaces other than the browser's get the audio player over their terminal.
  const audioCapable = pluginId !== null && !browserPlugin && variant === 'main' && !tile && !office;
  const [audioOpen, setAudioOpen] = useState(false);

  const className = ['session-pane', `variant-${variant}`, focused ? 'is-focused' : '', tile ? 'is-tile' : ''].filter(Boolean).join(' ');
  return (
    <div
      ref={paneRef}
      className={className}
      data-session-id={id}
      data-status={session.status}
      hidden={hidden}
      onMouseDownCapture={(e) => {
        store().setFocused(id);
        // A press in the plugin view keeps the keyboard there: the terminal may not even be shown.
        if (!(e.target as Element).closest?.('.plugin-pane-view')) terminalHost.focus(id);
      }}
    >
      <div className={session.status === 'running' ? 'pane-header running-pulse' : 'pane-header'}>
        {/* One dot: the badge carries its own, the bare dot stands in where no badge is shown. */}
        {showsBadge(session.status) ? (
          <StatusBadge status={session.status} size="md" />
        ) : (
          <span className={`status-dot status-${session.status}`} title={STATUS_TABLE[session.status].label} />
        )}
        {variant === 'pinned' && (
          <span className="pin-badge">
            <Icon name="pin" size={12} />
            {pinIndex}
          </span>
        )}
        {session.usesCic && <CicBadge />}
        <span className="pane-title">
          <span className="pane-label">{session.label}</span>
          {!tile && (
            <span className="pane-cwd" title={session.cwd}>
              {session.cwd}
            </span>
          )}
          {!tile && pluginIdOfPath(session.cwd) === null && <BranchSwitcher cwd={session.cwd} />}
          {session.tokens !== null && session.tokens !== undefined && (
            <span className="pane-tokens" title={`最後に観測された tokens: ${session.tokens}`}>
              {session.tokens} tk
            </span>
          )}
          {session.contextPct !== null && session.contextPct !== undefined && (
            <span className={`pane-ctx ${contextClass(session.contextPct)}`} title={`コンテキスト使用率: ${session.contextPct}%`}>
              {session.contextPct}% ctx
            </span>
          )}
        </span>
        <span className="pane-last-input" title={lastInput}>
          ▸ {lastInput}
        </span>
        {!office && (
          <span className="pane-buttons">
            {pluginView && <PluginViewModeButton sessionId={id} />}
            {variant === 'main' && (
              <button
                type="button"
                className="pane-btn"
                title="/compact を送信 — 会話履歴を要約して節約"
                onClick={() => void sessionWrite(id, '/compact\r', 'system')}
              >
                <Icon name="compact" />
              </button>
            )}
            {variant === 'main' && (
              <button
                type="button"
                className="pane-btn"
                title="履歴 — /resume を送信して過去のセッションを選んで再開"
                onClick={() => void sessionWrite(id, '/resume\r', 'system')}
              >
                <Icon name="clock" />
              </button>
            )}
            {variant === 'main' && awaiting && (
              <button type="button" className="pane-btn" title={keyText('スキップ (⌘.)')} onClick={() => store().skip()}>
                <Icon name="skip" />
              </button>
            )}
            <button
              type="button"
              className={pinned ? 'pane-btn pin-btn active' : 'pane-btn pin-btn'}
              title={pinned ? keyText('ピン留め解除 (⌘P)') : keyText('ピン留め (⌘P)')}
              onClick={() => (pinned ? store().unpin(id) : store().pin(id))}
            >
              <Icon name={pinned ? 'pin-off' : 'pin'} />
            </button>
            <button
              type="button"
              className={hasEditor ? 'pane-btn active' : 'pane-btn'}
              title="エディター (ファイルをささっと編集)"
              onClick={() => void pickEditorFile(session)}
            >
              <Icon name="edit" />
            </button>
            {audioCapable && (
              <button
                type="button"
                className={audioOpen ? 'pane-btn audio-btn active' : 'pane-btn audio-btn'}
                title="オーディオ — 音声をドロップして A-Bループ等で再生するプレイヤー"
                onClick={() => setAudioOpen(!audioOpen)}
              >
                ♫
              </button>
            )}
            <button
              type="button"
              className={hasDevPreview ? 'pane-btn active' : 'pane-btn'}
              title="Dev プレビュー (Web ページ)"
              onClick={() => openDevPreview(id)}
            >
              <Icon name="grid" />
            </button>
            <button type="button" className="pane-btn dup-btn" title={keyText('同じ cwd で複製 (⌘D)')} onClick={() => void sessionOps.duplicateSession(id)}>
              <Icon name="duplicate" />
            </button>
            <button
              type="button"
              className="pane-btn restart-btn"
              title="このセッションを再起動 (claude --continue で会話継続)"
              onClick={() => void sessionOps.restartSession(id).catch(report('再起動に失敗しました'))}
            >
              <Icon name="resume" />
            </button>
            <button
              type="button"
              className="pane-btn danger kill-btn"
              title="kill"
              onClick={() => void sessionOps.closeSession(id).catch(report('セッションを終了できませんでした'))}
            >
              <Icon name="kill" />
            </button>
          </span>
        )}
      </div>
      {!hidden && (
        <div className="pane-body">
          {browserPlugin && drivesViewers ? (
            <BrowserView sessionId={id} cwd={session.cwd} />
          ) : browserPlugin && tile ? (
            <BrowserCover sessionId={id} />
          ) : pluginView ? (
            <PluginPaneBody
              session={session}
              tile={tile}
              terminal={
                <div className="term-area" style={termAreaStyle(viewerLayouts, ratios)}>
                  <TerminalSlot sessionId={id} isMain />
                </div>
              }
            />
          ) : (
            <div className="term-area" style={showsViewers ? termAreaStyle(viewerLayouts, ratios) : undefined}>
              <TerminalSlot sessionId={id} isMain />
            </div>
          )}
          {audioCapable && audioOpen && (
            <div className="audio-overlay">
              <AudioTab workdir={session.cwd} pageId={PANE_AUDIO_PAGE} />
            </div>
          )}
          {showsViewers && <MarkdownViewer sessionId={id} />}
          {drivesViewers && hasDevPreview && <DevPreview sessionId={id} slot={slot} />}
          {showsViewers && <TerminalViewer sessionId={id} />}
          {showsViewers && <EditorViewer sessionId={id} />}
          {drivesViewers && cicShown(session, cicHidden, Date.now()) && <ChromePreview sessionId={id} />}
        </div>
      )}
      {tile && (
        <>
          <div className="tile-select-overlay" title="クリックでこのセッションを開く" onClick={() => pickCard(id)} />
          <button
            type="button"
            className="tile-kill"
            title="このセッションを終了 (削除)"
            onClick={() => void sessionOps.closeSession(id).catch(report('セッションを終了できませんでした'))}
          >
            <Icon name="kill" />
          </button>
        </>
      )}
    </div>
  );
}

/// The window rectangle of the pane, measured on mount, whenever its size changes, when its
/// card's move ends and on every window resize.
function useSlotRect(ref: React.RefObject<HTMLDivElement | null>, active: boolean): Rect | null {
  const [rect, setRect] = useState<Rect | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!active || !el) {
      setRect(null);
      return;
    }
    const measure = () => {
      const r = el.getBoundingClientRect();
      setRect((old) =>
        old && old.left === r.left && old.top === r.top && old.width === r.width && old.height === r.height
          ? old
          : { left: r.left, top: r.top, width: r.width, height: r.height },
      );
    };
    // The observer's first report comes after the page's next layout: measuring here forced that
    // layout in the middle of a view switch.
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    const card = el.closest('.session-card');
    window.addEventListener('resize', measure);
    card?.addEventListener('transitionend', measure);
    return () => {
      ro.disconnect();
      window.removeEventListener('resize', measure);
      card?.removeEventListener('transitionend', measure);
    };
  }, [ref, active]);
  return rect;
}

/// The layouts of the viewers a session shows, as one text so that the selector's value compares
/// by content.
function shownLayouts(s: ReturnType<typeof useSessionStore.getState>, id: string): string {
  const out: string[] = [];
  if (s.markdownPaths[id]) out.push(asLayout(s.markdownLayouts[id]));
  if (s.devPreviews[id]) out.push(asLayout(s.devPreviews[id]?.layout));
  if (s.sessions.some((r) => r.parentId === id)) out.push(asLayout(s.terminalViewerLayouts[id]));
  if (s.editorPaths[id]) out.push(asLayout(s.editorLayouts[id]));
  const rec = s.sessions.find((r) => r.id === id);
  if (rec && cicShown(rec, Boolean(s.cicHidden[id]), Date.now())) out.push(asLayout(s.cicLayouts[id]));
  return out.join(',');
}

/// The room the session's terminal keeps beside its viewers, the first rule that applies: none
/// under a fullscreen viewer, the rest of the height beside a split-bottom one, the rest of the
/// width beside a split-right one.
function termAreaStyle(layouts: ViewerLayout[], ratios: { right: number; bottom: number }): React.CSSProperties | undefined {
  // Taken out of the layout, not only out of sight: whatever measures the area (the terminal's fit
  // to its box, the size sent to the program) must not find the whole pane there.
  if (layouts.includes('fullscreen')) return { display: 'none' };
  if (layouts.includes('split-bottom')) return { flex: 'none', width: '100%', height: `${(1 - ratios.bottom) * 100}%` };
  if (layouts.includes('split-right')) return { flex: 'none', width: `${(1 - ratios.right) * 100}%` };
  return undefined;
}

async function pickEditorFile(session: SessionRecord): Promise<void> {
  const chosen = await dialogOpen({ title: '編集するファイルを選択', multiple: false, directory: false, defaultPath: session.cwd }).catch(() => null);
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (path) useSessionStore.getState().setEditorPath(session.id, path);
}

/// The mark of a session that drives Chrome, on its pane and its thumbnail.
export function CicBadge() {
  return (
    <span className="cic-badge" title="Chrome (CIC) を使用中">
      <Icon name="external" size={12} />
      CIC
    </span>
  );
}

/// Picking a card: outside grouping it becomes main in the main view; in grouping it toggles
/// its selection.
export function pickCard(id: string): void {
  const s = useSessionStore.getState();
  if (s.grouping) {
    s.toggleGroupSelect(id);
    return;
  }
  s.setMain(id);
  s.setViewMode('main');
}
