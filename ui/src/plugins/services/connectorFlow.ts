// How a service plugin gets connected: find out whether the agent program already has a
// connected server for the service, otherwise register the vendor's endpoint, open the agent's
// "/mcp" picker in the session's terminal and watch until the sign-in is done, then ask the
// agent to fetch. The view (ConnectorSetup) only draws the phase this flow is in.
import type { McpServer } from '../catalog';

export type ConnectorSetupPhase = 'checking' | 'fetching' | 'need-auth' | 'need-token';

export interface ConnectorDeps {
  serverConnected(name: string): Promise<boolean>;
  connectionStatus(): Promise<Array<{ name: string; connected: boolean }>>;
  addHttp(name: string, url: string, clientId: string | null, callbackPort: number | null): Promise<void>;
  type(sessionId: string, text: string): Promise<unknown>;
  sessionStatus(sessionId: string): string | undefined;
  showTerminal(sessionId: string): void;
  sleep(ms: number): Promise<void>;
  now(): number;
  warn(message: string, err: unknown): void;
}

export interface ConnectorConfig {
  sessionId: string;
  connector: string;
  what: string;
  mcpServer?: McpServer;
  hasFallback: boolean;
}

export interface ConnectorView {
  phase: ConnectorSetupPhase;
  opening: boolean;
  fetching: boolean;
}

export const INPUT_POLL_MS = 200;
export const INPUT_WAIT_MS = 30_000;
export const AUTH_WATCH_MS = 15_000;

/// Prefix under which the agent program lists its own hosted connectors.
export const HOSTED_CONNECTOR_PREFIX = 'claude.ai';

export const hostedConnectorName = (connector: string) => `${HOSTED_CONNECTOR_PREFIX} ${connector}`;

export const fetchRequestText = (lead: string, what: string) => `${lead} CLAUDE.md の手順に従って${what}を取得し、state.json を更新してください。`;

// Sessions whose setup flow has started, for as long as the interface lives: a second visit to
// the setup view neither registers nor opens the picker again.
const started = new Set<string>();

export function forgetStartedSetups(): void {
  started.clear();
}

export class ConnectorFlow {
  view: ConnectorView = { phase: 'checking', opening: false, fetching: false };
  private checking = false;
  private watchDone = false;
  private alive = true;

  constructor(
    private readonly d: ConnectorDeps,
    private readonly c: ConnectorConfig,
    private readonly onChange: (v: ConnectorView) => void,
  ) {}

  private set(p: Partial<ConnectorView>): void {
    this.view = { ...this.view, ...p };
    if (this.alive) this.onChange(this.view);
  }

  dispose(): void {
    this.alive = false;
  }

  async isConnected(): Promise<boolean> {
    try {
      if (this.c.mcpServer) return (await this.d.serverConnected(this.c.mcpServer.name)) === true;
      const needle = this.c.connector.toLowerCase();
      const row = (await this.d.connectionStatus()).find((r) => r.name.toLowerCase().includes(needle));
      return row?.connected === true;
    } catch {
      return false;
    }
  }

  private async waitForInput(): Promise<void> {
    const until = this.d.now() + INPUT_WAIT_MS;
    while (this.d.sessionStatus(this.c.sessionId) !== 'awaiting-input' && this.d.now() < until) await this.d.sleep(INPUT_POLL_MS);
  }

  async fetchRequest(lead: string): Promise<void> {
    this.set({ fetching: true, phase: 'fetching' });
    await this.waitForInput();
    await this.d.type(this.c.sessionId, fetchRequestText(lead, this.c.what));
    this.set({ fetching: false });
  }

  async openPicker(): Promise<void> {
    this.set({ opening: true, phase: 'need-auth' });
    this.d.showTerminal(this.c.sessionId);
    const s = this.c.mcpServer;
    if (s) {
      try {
        await this.d.addHttp(s.name, s.url, s.clientId ?? null, s.callbackPort ?? null);
      } catch (err) {
        this.d.warn('mcp add failed:', err);
      }
    }
    await this.waitForInput();
    await this.d.type(this.c.sessionId, '/mcp');
    this.set({ opening: false });
  }

  async enter(): Promise<void> {
    if (await this.isConnected()) return this.fetchRequest(`${this.c.connector} は接続済みです。`);
    if (started.has(this.c.sessionId)) return this.set({ phase: 'need-auth' });
    started.add(this.c.sessionId);
    let rows: Array<{ name: string }> = [];
    try {
      rows = await this.d.connectionStatus();
    } catch {
      rows = [];
    }
    const needle = this.c.connector.toLowerCase();
    const listed = rows.some((r) => r.name.toLowerCase().includes(needle));
    if (listed || this.c.mcpServer || !this.c.hasFallback) return this.openPicker();
    this.set({ phase: 'need-token' });
  }

  /// One pass of the need-auth watch (timer tick or window focus). Never overlaps itself and
  /// stops for good after the first success.
  async watchTick(): Promise<void> {
    if (this.checking || this.watchDone || this.view.phase !== 'need-auth') return;
    this.checking = true;
    try {
      const ok = await this.isConnected();
      if (ok && !this.watchDone && this.view.phase === 'need-auth' && this.alive) {
        this.watchDone = true;
        await this.fetchRequest(`${this.c.connector} の認証が完了しました。`);
      }
    } finally {
      this.checking = false;
    }
  }

  /// "✓ 認証できた": the fetch request without checking.
  confirmAuth(): Promise<void> {
    return this.fetchRequest(`${this.c.connector} の認証が完了しました。`);
  }
}
