// What the window shows while no session exists: the first-run MCP setup, or the ways to start.
import { useEffect, useLayoutEffect, useState } from 'react';
import { mcpAlreadyConfigured, mcpCliPath, homeDir, sessionWrite } from '../ipc';
import { useFirstRun, useSessionStore, useSettings } from '../store';
import { sessionOps } from '../sessions';
import { pluginIdOfPath } from '../plugins/catalog';
import { ShortcutList, type ShortcutRow } from '../keys';
import { Icon } from '../common/Icon';
import { createFolderAndStart } from './createFolder';
import { ScrollFade } from './ScrollFade';
import { WelcomePlugins } from './WelcomePlugins';
import { RELEASES } from './releases';
import { setupPrompt } from './setupPrompt';
import './launch.css';
import { linuxKey } from '../common/shortcutTable';

const RECOMMENDED: ShortcutRow[] = [
  { keys: ['⌘N'], desc: '新しいセッションを起動', scopes: [] },
  { keys: ['⌘D'], desc: '今のセッションを複製', scopes: [] },
  { keys: ['⌘←', '⌘→'], desc: 'メインを前後に切り替え', scopes: [] },
  { keys: ['⌘↑'], desc: '全タイル表示に切り替え', scopes: [] },
  { keys: ['⌘L'], desc: '右のプレビューサイドバー開閉', scopes: [] },
];

async function runSetup() {
  const path = await mcpCliPath().catch(() => 'korvane-mcp');
  const home = await homeDir();
  await sessionOps.startSession({ cwd: home, label: 'korvane setup', agentKind: useSettings.getState().defaultAgent });
  const mainId = useSessionStore.getState().mainId;
  if (!mainId) return;
  await sessionWrite(mainId, setupPrompt(path || 'korvane-mcp'), 'system');
}

function useRecentFolders() {
  const [list, setList] = useState(() => sessionOps.recent.list());
  useEffect(() => sessionOps.recent.subscribe(() => setList(sessionOps.recent.list())), []);
  return list.filter((r) => pluginIdOfPath(r.cwd) === null);
}

export function WelcomeScreen() {
  const [configured, setConfigured] = useState<boolean | null>(null);
  const folders = useRecentFolders();
  useEffect(() => {
    let alive = true;
    mcpAlreadyConfigured().then(
      (v) => alive && setConfigured(Boolean(v)),
      () => alive && setConfigured(false),
    );
    return () => {
      alive = false;
    };
  }, []);

  const setupRequired = configured === false;
  // Until the check answers, the setup step may still appear: the memory hub's welcome waits.
  useLayoutEffect(() => {
    useFirstRun.getState().setWelcomeStep(configured === null ? 'checking' : setupRequired ? 'shown' : 'none');
  }, [configured, setupRequired]);
  useLayoutEffect(() => () => useFirstRun.getState().setWelcomeStep('none'), []);
  const twoCol = !setupRequired && folders.length > 0;
  const defaultAgent = () => useSettings.getState().defaultAgent;

  const releases = (
    <div className="welcome-releases">
      <div className="welcome-heading">What's New</div>
      <ScrollFade className="welcome-release-list">
        <div>
          {RELEASES.map((r) => (
            <div key={r.version} className="welcome-release">
              <div className="welcome-release-head">
                <span className="welcome-release-version">v{r.version}</span>
                <span className="welcome-release-date">{r.date}</span>
              </div>
              {r.items.map((it, i) => (
                <div key={i} className="welcome-release-item">
                  <span className="welcome-release-title">{it.title}</span>
                  {it.description && <span className="welcome-release-desc">{it.description}</span>}
                </div>
              ))}
            </div>
          ))}
        </div>
      </ScrollFade>
    </div>
  );
  const shortcuts = (
    <div className="welcome-shortcuts">
      <div className="welcome-heading">
        <Icon name="keyboard" size={14} />
        おすすめショートカット
      </div>
      <ShortcutList rows={RECOMMENDED} compact />
    </div>
  );

  return (
    <div className="welcome-empty">
      <div className={twoCol ? 'welcome-card two-col' : 'welcome-card'}>
        <div className="welcome-main">
          <img className="welcome-wordmark" src="/wordmark.png?v=4" alt="korvane" />
          <div className="welcome-tagline">複数の Claude Code セッションを 1 ウィンドウで見張る</div>
          {setupRequired ? (
            <div className="welcome-setup">
              <div className="welcome-setup-title">
                <Icon name="settings" />
                まず korvane MCP を設定しよう
              </div>
              <div className="welcome-setup-text">
                セッションの起動やプラグインを使う前に、Claude に korvane MCP を 登録して動作確認します。最初の 1 回だけ。
              </div>
              <button
                type="button"
                className="welcome-primary welcome-setup-btn"
                onClick={() => void runSetup().catch((err: unknown) => console.warn('[korvane] setup failed', err))}
              >
                MCP を初期設定して始める
              </button>
            </div>
          ) : (
            <div className="welcome-actions">
              <button type="button" className="welcome-primary welcome-choose" onClick={() => void sessionOps.startSession()}>
                <Icon name="plus" />
                フォルダを選択して起動
                <kbd className="key-cap">{linuxKey('⌘N')}</kbd>
              </button>
              <button
                type="button"
                className="welcome-secondary welcome-create"
                title="新しいフォルダを作ってそこでセッションを開始します"
                onClick={() => void createFolderAndStart(defaultAgent())}
              >
                新規フォルダを作成して起動
              </button>
              <WelcomePlugins />
              {!twoCol && (
                <div className="welcome-grid">
                  {releases}
                  {shortcuts}
                </div>
              )}
            </div>
          )}
        </div>
        {twoCol && (
          <div className="welcome-history">
            <div className="welcome-heading">最近開いたディレクトリ</div>
            <ScrollFade className="welcome-history-list">
              <div>
                {folders.map((f) => (
                  <div key={f.cwd} className="welcome-history-item">
                    <button
                      type="button"
                      className="welcome-history-open"
                      title={f.cwd}
                      onClick={() => void sessionOps.startSession({ cwd: f.cwd, label: f.label, agentKind: defaultAgent() })}
                    >
                      <span className="welcome-history-label">{f.label}</span>
                      <span className="welcome-history-path">{f.cwd}</span>
                    </button>
                    <button type="button" className="welcome-history-remove" title="履歴から削除" onClick={() => sessionOps.recent.remove(f.cwd)}>
                      <Icon name="close" size={12} />
                    </button>
                  </div>
                ))}
              </div>
            </ScrollFade>
          </div>
        )}
      </div>
      {twoCol && (
        <div className="welcome-side">
          {releases}
          {shortcuts}
        </div>
      )}
    </div>
  );
}
