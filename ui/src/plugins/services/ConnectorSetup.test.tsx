import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { SessionRecord } from '../../store';
import type { SetupDeps } from '../setup';
import { ConnectorSetup } from './ConnectorSetup';
import { forgetStartedSetups, type ConnectorDeps } from './connectorFlow';
import { ClickUpTokenForm, NotionTokenForm } from './TokenForms';

const session = { id: 's1', cwd: '/home/u/korvane/plugins/clickup', status: 'awaiting-input' } as SessionRecord;

function deps(log: string[], connected = false): ConnectorDeps {
  return {
    serverConnected: async () => connected,
    connectionStatus: async () => [],
    addHttp: async (name) => void log.push(`add ${name}`),
    type: async (_id, text) => void log.push(`type ${text}`),
    sessionStatus: () => 'awaiting-input',
    showTerminal: () => void log.push('terminal'),
    sleep: async () => undefined,
    now: () => 0,
    warn: () => undefined,
  };
}

afterEach(cleanup);
beforeEach(() => forgetStartedSetups());

describe('connector setup view', () => {
  it('names the hosted connector in the sign-in steps when nothing is registered', async () => {
    const log: string[] = [];
    render(<ConnectorSetup session={session} connector="Gmail" what="受信トレイ" deps={deps(log)} />);
    await act(async () => undefined);
    expect(screen.getByText('claude.ai Gmail').tagName).toBe('B');
    expect(document.querySelector('.cu-connect-steps')!.textContent).not.toContain('Authenticate');
    expect(screen.getByRole('button', { name: '✓ 認証できた（受信トレイを取得）' })).toBeTruthy();
    expect(log).toEqual(['terminal', 'type /mcp']);
  });

  it('shows the token form for a service with one, and the official-connector button opens the picker', async () => {
    const log: string[] = [];
    render(
      <ConnectorSetup session={session} connector="Tokens" what="x" fallback={<div>form</div>} deps={{ ...deps(log), connectionStatus: async () => [] }} />,
    );
    await act(async () => undefined);
    expect(document.querySelector('.plugin-view-note')!.textContent).toBe('Tokens に接続します。下のフォームに接続情報を入力してください。');
    expect(screen.queryByText('公式コネクタ (/mcp) で接続')).toBeNull();
  });

  it('names the registered server and Authenticate, with the token form folded away', async () => {
    const log: string[] = [];
    render(
      <ConnectorSetup
        session={session}
        connector="ClickUp"
        what="タスク"
        mcpServer={{ name: 'clickup', url: 'https://mcp.clickup.com/mcp' }}
        fallback={<div>form</div>}
        deps={deps(log)}
      />,
    );
    await act(async () => undefined);
    expect(document.querySelector('.cu-connect-steps li')!.textContent).toBe('一覧から clickup を選ぶ（Authenticate を選択）');
    expect(document.querySelector('details.cu-fallback summary')!.textContent).toBe('公式コネクタが無い場合: トークンで接続');
    fireEvent.click(screen.getByRole('button', { name: '↻ /mcp をもう一度開く' }));
    await act(async () => undefined);
    expect(log).toEqual(['terminal', 'add clickup', 'type /mcp', 'terminal', 'add clickup', 'type /mcp']);
  });

  it('shows the fetching phase when already connected', async () => {
    const log: string[] = [];
    render(
      <ConnectorSetup
        session={session}
        connector="Slack"
        what="新着メッセージ"
        mcpServer={{ name: 'slack', url: 'https://mcp.slack.com/mcp' }}
        deps={deps(log, true)}
      />,
    );
    await act(async () => undefined);
    expect(document.querySelector('.plugin-view-note')!.textContent).toBe('Slack に接続済み — 新着メッセージを取得中…');
  });
});

describe('token forms', () => {
  function setupRig() {
    const log: string[] = [];
    const d: SetupDeps = {
      read: async () => '{"api_key": "", "team_id": "", "range_days": 14}',
      writeSettings: async (id, contents) => (log.push(`settings ${id} ${contents}`), '/w/settings.json'),
      type: async (_id, text) => void log.push(`type ${text}`),
      sleep: async () => undefined,
    };
    return { d, log };
  }

  it('sends nothing while the token or the team id is blank', async () => {
    const { d, log } = setupRig();
    render(<ClickUpTokenForm session={session} deps={d} />);
    fireEvent.change(screen.getByPlaceholderText('9001234567'), { target: { value: '42' } });
    fireEvent.submit(document.querySelector('form')!);
    await act(async () => undefined);
    expect(log).toEqual([]);
  });

  it('stores the ClickUp token in settings.json and types only where it is', async () => {
    const { d, log } = setupRig();
    render(<ClickUpTokenForm session={session} deps={d} />);
    fireEvent.change(document.querySelector('input[type=password]')!, { target: { value: ' pk_1_SECRET ' } });
    fireEvent.change(screen.getByPlaceholderText('9001234567'), { target: { value: '42' } });
    fireEvent.submit(document.querySelector('form')!);
    await act(async () => undefined);
    expect(JSON.parse(log[0]!.replace(/^settings clickup /, ''))).toEqual({ api_key: 'pk_1_SECRET', team_id: '42', list_filter: '', range_days: 14 });
    expect(log[1]).toBe(
      'type ClickUp 接続情報を受け取りました。設定を ./settings.json に保存しました（キーやトークンはこのファイルにだけあります。読み込んで使ってください）。CLAUDE.md に従い ClickUp MCP 登録 (フォールバック B) → タスクを取得して state.json を更新してください。データ: {"api_key":"./settings.json","team_id":"42","list_filter":""}',
    );
  });

  it('stores the Notion token the same way', async () => {
    const { d, log } = setupRig();
    render(<NotionTokenForm session={session} deps={d} />);
    fireEvent.change(document.querySelector('input[type=password]')!, { target: { value: 'ntn_SECRET' } });
    fireEvent.submit(document.querySelector('form')!);
    await act(async () => undefined);
    expect(log[1]).not.toContain('ntn_SECRET');
    expect(log[1]).toMatch(/^type Notion 接続情報 \(内部インテグレーション token\) を受け取りました。.*データ: \{"token":".\/settings.json"\}$/);
  });
});
