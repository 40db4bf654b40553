// Token forms of the services that can also be reached with a personal token. The token goes
// into the workspace's private settings.json; the typed message only says where it is.
import { useState, type FormEvent } from 'react';
import type { SessionRecord } from '../../store';
import { liveSetupDeps, SETUP_SAVED_LEAD, submitSetup, type SetupDeps } from '../setup';

export const CLICKUP_APPS_PAGE = 'https://app.clickup.com/settings/apps';
export const NOTION_INTEGRATIONS_PAGE = 'https://www.notion.so/my-integrations';

export const CLICKUP_TOKEN_LEAD = `ClickUp 接続情報を受け取りました。${SETUP_SAVED_LEAD}CLAUDE.md に従い ClickUp MCP 登録 (フォールバック B) → タスクを取得して state.json を更新してください。`;
export const NOTION_TOKEN_LEAD = `Notion 接続情報 (内部インテグレーション token) を受け取りました。${SETUP_SAVED_LEAD}CLAUDE.md のフォールバックに従い Notion MCP 登録 → ページ取得 → state.json 更新してください。`;

interface FormProps {
  session: SessionRecord;
  deps?: SetupDeps;
}

function useSender(session: SessionRecord, deps: SetupDeps, pluginId: string, secretKeys: string[], lead: string) {
  const [sending, setSending] = useState(false);
  const send = async (values: Record<string, string>) => {
    setSending(true);
    try {
      await submitSetup(deps, { sessionId: session.id, pluginId, folder: session.cwd, values, secretKeys, lead });
    } catch (err) {
      console.warn('[plugin] setup not sent:', err);
    } finally {
      setSending(false);
    }
  };
  return { sending, send };
}

export function ClickUpTokenForm({ session, deps = liveSetupDeps }: FormProps) {
  const [token, setToken] = useState('');
  const [team, setTeam] = useState('');
  const [list, setList] = useState('');
  const { sending, send } = useSender(session, deps, 'clickup', ['api_key'], CLICKUP_TOKEN_LEAD);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!token.trim() || !team.trim() || sending) return;
    void send({ api_key: token.trim(), team_id: team.trim(), list_filter: list.trim() });
  };
  return (
    <form className="plugin-setup-form" onSubmit={submit}>
      <label>
        Personal API Token
        <input
          type="password"
          required
          autoFocus
          value={token}
          placeholder="pk_12345678_XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"
          onChange={(e) => setToken(e.target.value)}
        />
        <a href={CLICKUP_APPS_PAGE} target="_blank" rel="noreferrer" className="plugin-setup-link">
          ClickUp 設定 → Apps で発行 →
        </a>
      </label>
      <label>
        Team (Workspace) ID
        <input required value={team} placeholder="9001234567" onChange={(e) => setTeam(e.target.value)} />
      </label>
      <label>
        リスト名で絞り込み (任意)
        <input value={list} placeholder="Sprint 12" onChange={(e) => setList(e.target.value)} />
      </label>
      <button type="submit" className="plugin-primary-btn" disabled={sending}>
        {sending ? '送信中…' : '接続してタスク取得 →'}
      </button>
    </form>
  );
}

export function NotionTokenForm({ session, deps = liveSetupDeps }: FormProps) {
  const [token, setToken] = useState('');
  const { sending, send } = useSender(session, deps, 'notion', ['token'], NOTION_TOKEN_LEAD);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!token.trim() || sending) return;
    void send({ token: token.trim() });
  };
  return (
    <form className="plugin-setup-form" onSubmit={submit}>
      <label>
        Internal Integration Token
        <input type="password" required value={token} placeholder="ntn_… または secret_…" onChange={(e) => setToken(e.target.value)} />
        <a href={NOTION_INTEGRATIONS_PAGE} target="_blank" rel="noreferrer" className="plugin-setup-link">
          Notion インテグレーション作成 →
        </a>
        <span className="plugin-setup-hint">(対象ページに Connection を追加するのを忘れずに)</span>
      </label>
      <button type="submit" className="plugin-primary-btn" disabled={sending}>
        {sending ? '送信中…' : '接続して取得 →'}
      </button>
    </form>
  );
}
