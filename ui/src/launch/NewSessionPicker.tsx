// The dialog of ⌘N once sessions exist: the master workspace, recent folders by number, a folder
// chooser, a new folder, and the past sessions grouped by folder with their last message.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { alertText, historyPreviews, masterWorkspacePath, type AgentKind, type HistoryPreview } from '../ipc';
import { useSessionStore, useSettings } from '../store';
import { groupByFolder, relativeTime, sessionOps } from '../sessions';
import { pluginIdOfPath } from '../plugins/catalog';
import { Icon } from '../common/Icon';
import { useLatest } from '../common/useLatest';
import { createFolderAndStart } from './createFolder';
import { PickerPlugins } from './PickerPlugins';
import './launch.css';
import { linuxKey } from '../common/shortcutTable';

const agentName = (a: AgentKind) => (a === 'codex' ? 'Codex' : 'Claude');
const isPluginFolder = (cwd: string) => pluginIdOfPath(cwd) !== null;

/// Previews of past sessions, kept for the page's whole life.
const previewCache = new Map<string, HistoryPreview>();
const previewKey = (cwd: string, startedAt: number) => `${startedAt}\u0000${cwd}`;

export function NewSessionPicker({ onClose }: { onClose: () => void }) {
  const [agent, setAgent] = useState<AgentKind>(() => useSettings.getState().defaultAgent);
  const [recent, setRecent] = useState(() => sessionOps.recent.list());
  const [groups] = useState(() =>
    groupByFolder(sessionOps.history.list())
      .filter((g) => !isPluginFolder(g.cwd))
      .slice(0, 12),
  );
  const [, setPreviewTick] = useState(0);
  const masterBtn = useRef<HTMLButtonElement | null>(null);
  const folders = recent.filter((r) => !isPluginFolder(r.cwd));

  // Focus and keys are in place before the picker is first painted: a key pressed as soon as it
  // shows belongs to it, not to the terminal behind.
  useLayoutEffect(() => {
    useSessionStore.getState().pushOverlay();
    masterBtn.current?.focus();
    return () => useSessionStore.getState().popOverlay();
  }, []);

  useEffect(() => {
    const wanted = groups.flatMap((g) => g.sessions).filter((s) => !previewCache.has(previewKey(s.cwd, s.startedAt)));
    if (wanted.length === 0) return;
    let alive = true;
    historyPreviews(wanted.map((s) => ({ cwd: s.cwd, agent: s.agent, startedAt: s.startedAt }))).then(
      (list) => {
        for (const p of list) previewCache.set(previewKey(p.cwd, p.startedAt), p);
        if (alive) setPreviewTick((n) => n + 1);
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [groups]);

  const start = (cwd: string | null, label: string | null, agentKind: AgentKind) => {
    onClose();
    void sessionOps.startSession({ cwd, label, agentKind });
  };
  const chooseFolder = () => start(null, null, agent);

  const openMaster = async () => {
    let path: string;
    try {
      path = await masterWorkspacePath();
    } catch (err) {
      window.alert(alertText('マスターを開けませんでした', err));
      return;
    }
    start(path, 'マスター', agent);
  };

  // Keys are caught on the window before anything else while the picker is open.
  const latest = useLatest({ folders, agent, chooseFolder, onClose, start });
  useLayoutEffect(() => {
    // The press that opened the picker may still be on its way; it is not the picker's.
    const openedAt = performance.now();
    const onKey = (e: KeyboardEvent) => {
      if (e.timeStamp < openedAt) return;
      const l = latest.current;
      if (e.key === 'Escape') l.onClose();
      else if ((e.key === 'n' || e.key === 'N') && (e.metaKey || e.ctrlKey)) l.chooseFolder();
      else if (/^[1-9]$/.test(e.key) && !e.metaKey && !e.ctrlKey && !e.altKey) {
        if ((e.target as Element | null)?.closest?.('.ns-plugin-name')) return;
        const f = l.folders[Number(e.key) - 1];
        if (f) l.start(f.cwd, f.label, l.agent);
      } else return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [latest]);

  const now = Date.now();
  return (
    <div className="ns-picker-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="ns-picker-dialog" role="dialog">
        <div className="ns-main">
          <button type="button" ref={masterBtn} className="ns-action ns-master" onClick={() => void openMaster()}>
            <Icon name="plus" />
            <span className="ns-action-text">マスターを開く</span>
            <span className="ns-hint">Enter</span>
          </button>
          <PickerPlugins
            startPlugin={(id) => {
              onClose();
              void sessionOps.startSession({ plugin: id });
            }}
          />
          <div className="ns-section-head">
            <span className="ns-title">最近開いたディレクトリ</span>
            <div className="ns-agent-toggle" role="group" aria-label="起動するエージェント">
              {(['claude', 'codex'] as const).map((a) => (
                <button
                  key={a}
                  type="button"
                  className={agent === a ? 'ns-agent active' : 'ns-agent'}
                  aria-pressed={agent === a}
                  title={a === 'claude' ? 'Claude Code で起動 (状態バッジ・承認待ち検出あり)' : 'Codex CLI で起動 (状態検出は無く、終了まで実行中のまま表示)'}
                  onClick={() => setAgent(a)}
                >
                  {agentName(a)}
                </button>
              ))}
            </div>
          </div>
          {folders.length === 0 ? (
            <div className="ns-empty">履歴はまだありません</div>
          ) : (
            <div className="ns-recent">
              {folders.map((f, i) => (
                <div key={f.cwd} className="ns-recent-item">
                  <button type="button" className="ns-recent-open" title={f.cwd} onClick={() => start(f.cwd, f.label, agent)}>
                    <span className="ns-num">{i < 9 ? i + 1 : ''}</span>
                    <span className="ns-label">{f.label}</span>
                    <span className="ns-path">{f.cwd}</span>
                  </button>
                  <button
                    type="button"
                    className="ns-remove"
                    title="履歴から削除"
                    onClick={() => {
                      sessionOps.recent.remove(f.cwd);
                      setRecent(sessionOps.recent.list());
                    }}
                  >
                    <Icon name="close" size={12} />
                  </button>
                </div>
              ))}
            </div>
          )}
          <button type="button" className="ns-action ns-choose" onClick={chooseFolder}>
            <span className="ns-action-text">既存フォルダを選択して開く</span>
            <span className="ns-hint">{linuxKey('⌘N')}</span>
          </button>
          <button type="button" className="ns-action ns-create" onClick={() => void createFolderAndStart(agent, onClose)}>
            <span className="ns-action-text">新規フォルダを作成して開く</span>
          </button>
        </div>
        <div className="ns-side">
          <div className="ns-title">セッション履歴</div>
          {groups.length === 0 ? (
            <div className="ns-empty">まだ履歴がありません。セッションを開くとここに残ります。</div>
          ) : (
            groups.map((g) => (
              <div key={g.cwd} className="ns-hist-group">
                <button type="button" className="ns-hist-head" title={`${g.cwd} を開く`} onClick={() => start(g.cwd, g.label, agent)}>
                  <span className="ns-label">{g.label}</span>
                  <span className="ns-path">{g.cwd}</span>
                  <span className="ns-time">{relativeTime(g.lastAt, now)}</span>
                </button>
                {g.sessions.slice(0, 4).map((s) => {
                  const p = previewCache.get(previewKey(s.cwd, s.startedAt));
                  const text = p?.text ? p.text : '';
                  return (
                    <button
                      type="button"
                      key={s.id}
                      className={`ns-hist-item agent-${s.agent}`}
                      title={text || `${agentName(s.agent)} で ${s.cwd} を開く`}
                      onClick={() => start(s.cwd, s.label, s.agent)}
                    >
                      <span className="ns-hist-meta">
                        <span className="ns-hist-agent">{agentName(s.agent)}</span>
                        <span className="ns-time">{relativeTime(s.startedAt, now)}</span>
                      </span>
                      {text && (
                        <span className="ns-hist-preview">
                          <span className="ns-hist-role">{p?.role === 'user' ? 'あなた' : agentName(s.agent)}</span>
                          <span className="ns-hist-text">{text}</span>
                        </span>
                      )}
                    </button>
                  );
                })}
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
