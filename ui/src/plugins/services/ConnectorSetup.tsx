// The setup view of the service plugins: connection state, the "/mcp" sign-in steps, and the
// token form for services that have one.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { mcpAddHttp, mcpConnectionStatus, mcpServerConnected } from '../../ipc';
import { useSessionStore, type SessionRecord } from '../../store';
import type { McpServer } from '../catalog';
import { typePrompt } from '../promptTyper';
import { AUTH_WATCH_MS, ConnectorFlow, hostedConnectorName, type ConnectorDeps, type ConnectorView } from './connectorFlow';

export const liveConnectorDeps: ConnectorDeps = {
  serverConnected: mcpServerConnected,
  connectionStatus: mcpConnectionStatus,
  addHttp: mcpAddHttp,
  type: typePrompt,
  sessionStatus: (id) => useSessionStore.getState().sessions.find((s) => s.id === id)?.status,
  showTerminal: (id) => useSessionStore.getState().requestPluginTerminal(id),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
  warn: (message, err) => console.warn(message, err),
};

export interface ConnectorSetupProps {
  session: SessionRecord;
  connector: string;
  what: string;
  fallback?: ReactNode;
  mcpServer?: McpServer;
  deps?: ConnectorDeps;
}

export function ConnectorSetup({ session, connector, what, fallback, mcpServer, deps = liveConnectorDeps }: ConnectorSetupProps) {
  const [view, setView] = useState<ConnectorView>({ phase: 'checking', opening: false, fetching: false });
  const flowRef = useRef<ConnectorFlow | null>(null);

  useEffect(() => {
    const flow = new ConnectorFlow(deps, { sessionId: session.id, connector, what, mcpServer, hasFallback: !!fallback }, setView);
    flowRef.current = flow;
    void flow.enter();
    return () => flow.dispose();
    // One flow per mounted view and session.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [session.id]);

  useEffect(() => {
    const flow = flowRef.current;
    if (!flow || view.phase !== 'need-auth') return;
    const tick = () => void flow.watchTick();
    const timer = setInterval(tick, AUTH_WATCH_MS);
    window.addEventListener('focus', tick);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', tick);
    };
  }, [view.phase]);

  const flow = flowRef.current;
  const reopen = () => void flow?.openPicker();

  if (view.phase === 'checking' || view.phase === 'fetching') {
    return (
      <div className="plugin-view-body connector-setup">
        <div className="plugin-view-note">
          <span className="plugin-spinner" aria-hidden="true" />
          {view.phase === 'checking' ? `${connector} の接続状態を確認しています…` : `${connector} に接続済み — ${what}を取得中…`}
        </div>
      </div>
    );
  }

  if (view.phase === 'need-token') {
    return (
      <div className="plugin-view-body connector-setup">
        <div className="plugin-view-note">
          <b>{connector}</b> に接続します。下のフォームに接続情報を入力してください。
        </div>
        {fallback}
        {mcpServer && (
          <button type="button" className="plugin-secondary-btn" disabled={view.opening} onClick={reopen}>
            {view.opening ? '開いています…' : '公式コネクタ (/mcp) で接続'}
          </button>
        )}
      </div>
    );
  }

  const entry = mcpServer ? mcpServer.name : hostedConnectorName(connector);
  return (
    <div className="plugin-view-body connector-setup">
      <div className="plugin-view-note">
        <b>{connector}</b> に接続します。ターミナルに <code>/mcp</code> の選択画面を自動で開きました。
      </div>
      <ol className="cu-connect-steps">
        <li>
          一覧から <b>{entry}</b> を選ぶ
          {mcpServer && (
            <>
              （<code>Authenticate</code> を選択）
            </>
          )}
        </li>
        <li>ブラウザが開くのでログイン → 許可</li>
        <li>
          許可が済むとこの画面に自動で戻ります。下の 「<b>認証できた</b>」 を押すと {what} を取得します
        </li>
      </ol>
      <div className="cu-connect-actions">
        <button type="button" className="plugin-primary-btn" disabled={view.fetching} onClick={() => void flow?.confirmAuth()}>
          {view.fetching ? `${what}を取得中…` : `✓ 認証できた（${what}を取得）`}
        </button>
        <button type="button" className="plugin-secondary-btn" disabled={view.opening} onClick={reopen}>
          {view.opening ? '開いています…' : '↻ /mcp をもう一度開く'}
        </button>
      </div>
      {fallback && (
        <details className="cu-fallback">
          <summary>公式コネクタが無い場合: トークンで接続</summary>
          {fallback}
        </details>
      )}
    </div>
  );
}
