// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { SLACK_CALLBACK_PORT, SLACK_CLIENT_ID, entryForPlugin } from '../catalog';
import { ConnectorFlow, forgetStartedSetups, INPUT_WAIT_MS, type ConnectorConfig, type ConnectorDeps, type ConnectorView } from './connectorFlow';

interface Rig {
  d: ConnectorDeps;
  log: string[];
  phases: string[];
  connected: { value: boolean | Error };
  rows: { value: Array<{ name: string; connected: boolean }> | Error };
  status: { value: string };
  clock: { t: number };
}

function rig(): Rig {
  const log: string[] = [];
  const phases: string[] = [];
  const connected: Rig['connected'] = { value: false };
  const rows: Rig['rows'] = { value: [] };
  const status = { value: 'awaiting-input' };
  const clock = { t: 0 };
  const d: ConnectorDeps = {
    serverConnected: async (name) => {
      log.push(`connected? ${name}`);
      if (connected.value instanceof Error) throw connected.value;
      return connected.value;
    },
    connectionStatus: async () => {
      if (rows.value instanceof Error) throw rows.value;
      return rows.value;
    },
    addHttp: async (name, url, clientId, port) => {
      log.push(`add ${name} ${url} ${clientId} ${port}`);
      if (name === 'broken') throw new Error('rejected');
    },
    type: async (id, text) => void log.push(`type ${id} ${text}`),
    sessionStatus: () => status.value,
    showTerminal: (id) => void log.push(`terminal ${id}`),
    sleep: async (ms) => void (clock.t += ms),
    now: () => clock.t,
    warn: (m) => void log.push(`warn ${m}`),
  };
  return { d, log, phases, connected, rows, status, clock };
}

function flowFor(r: Rig, c: Partial<ConnectorConfig> & { connector: string; what: string }) {
  return new ConnectorFlow(r.d, { sessionId: 's1', hasFallback: false, ...c }, (v: ConnectorView) => r.phases.push(v.phase));
}

const slack = entryForPlugin('slack').mcpServer!;
const clickup = entryForPlugin('clickup').mcpServer!;

describe('connector setup flow', () => {
  beforeEach(() => forgetStartedSetups());

  it('asks for the fetch at once when the server is already connected, registering nothing', async () => {
    const r = rig();
    r.connected.value = true;
    const f = flowFor(r, { connector: 'Slack', what: '新着メッセージ', mcpServer: slack });
    await f.enter();
    expect(f.view.phase).toBe('fetching');
    expect(r.log).toEqual([
      'connected? slack',
      'type s1 Slack は接続済みです。 CLAUDE.md の手順に従って新着メッセージを取得し、state.json を更新してください。',
    ]);
  });

  it('finds a hosted connector by name when the plugin registers no server', async () => {
    const r = rig();
    r.rows.value = [
      { name: 'github', connected: true },
      { name: 'claude.ai Google Calendar', connected: true },
    ];
    const f = flowFor(r, { connector: 'Google Calendar', what: '今週の予定' });
    await f.enter();
    expect(r.log).toEqual(['type s1 Google Calendar は接続済みです。 CLAUDE.md の手順に従って今週の予定を取得し、state.json を更新してください。']);
  });

  it.each([
    ['slack', slack, `add slack ${slack.url} ${SLACK_CLIENT_ID} ${SLACK_CALLBACK_PORT}`],
    ['clickup', clickup, `add clickup ${clickup.url} null null`],
  ])('registers the %s endpoint, shows the terminal and types /mcp', async (_id, server, add) => {
    const r = rig();
    const f = flowFor(r, { connector: 'X', what: 'y', mcpServer: server, hasFallback: true });
    await f.enter();
    expect(r.log.filter((l) => !l.startsWith('connected?'))).toEqual(['terminal s1', add, 'type s1 /mcp']);
    expect(f.view).toEqual({ phase: 'need-auth', opening: false, fetching: false });
  });

  it('registers nothing for Gmail and opens the picker', async () => {
    const r = rig();
    const f = flowFor(r, { connector: 'Gmail', what: '受信トレイ' });
    await f.enter();
    expect(r.log).toEqual(['terminal s1', 'type s1 /mcp']);
  });

  it('shows the token form when there is no server and no listed connector', async () => {
    const r = rig();
    r.rows.value = new Error('claude not found');
    const f = flowFor(r, { connector: 'Tokens', what: 'x', hasFallback: true });
    await f.enter();
    expect(f.view.phase).toBe('need-token');
    expect(r.log).toEqual([]);
  });

  it('opens the picker anyway after a failed registration', async () => {
    const r = rig();
    const f = flowFor(r, { connector: 'X', what: 'y', mcpServer: { name: 'broken', url: 'https://x.example/mcp' } });
    await f.enter();
    expect(r.log.slice(-3)).toEqual(['add broken https://x.example/mcp null null', 'warn mcp add failed:', 'type s1 /mcp']);
  });

  it('does not register or type /mcp again on a second visit to the same session', async () => {
    const r = rig();
    await flowFor(r, { connector: 'Notion', what: 'p', mcpServer: { name: 'notion', url: 'https://n.example/mcp' } }).enter();
    r.log.length = 0;
    const again = flowFor(r, { connector: 'Notion', what: 'p', mcpServer: { name: 'notion', url: 'https://n.example/mcp' } });
    await again.enter();
    expect(again.view.phase).toBe('need-auth');
    expect(r.log).toEqual(['connected? notion']);
  });

  it('types after 30 s when the session never waits for input', async () => {
    const r = rig();
    r.status.value = 'running';
    r.connected.value = true;
    await flowFor(r, { connector: 'Slack', what: 'm', mcpServer: slack }).enter();
    expect(r.clock.t).toBe(INPUT_WAIT_MS);
    expect(r.log.at(-1)).toMatch(/^type s1 Slack は接続済みです。/);
  });

  it('watches until connected, never overlapping, then fetches once', async () => {
    const r = rig();
    const f = flowFor(r, { connector: 'Slack', what: '新着メッセージ', mcpServer: slack });
    await f.enter();
    await f.watchTick();
    expect(f.view.phase).toBe('need-auth');
    r.connected.value = new Error('status failed');
    await f.watchTick();
    expect(f.view.phase).toBe('need-auth');
    r.connected.value = true;
    await Promise.all([f.watchTick(), f.watchTick()]);
    await f.watchTick();
    const typed = r.log.filter((l) => l.startsWith('type'));
    expect(typed).toEqual([
      'type s1 /mcp',
      'type s1 Slack の認証が完了しました。 CLAUDE.md の手順に従って新着メッセージを取得し、state.json を更新してください。',
    ]);
  });

  it('"認証できた" types the fetch request without checking', async () => {
    const r = rig();
    const f = flowFor(r, { connector: 'Gmail', what: '受信トレイ' });
    await f.enter();
    r.log.length = 0;
    await f.confirmAuth();
    expect(r.log).toEqual(['type s1 Gmail の認証が完了しました。 CLAUDE.md の手順に従って受信トレイを取得し、state.json を更新してください。']);
  });
});
