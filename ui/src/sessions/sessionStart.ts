// Every way a session begins or ends from the interface: start, first prompt, team parent,
// duplicate, restart, resume, shell pane, close, and the snapshot restore after a restart of the
// application. The back end, the dialogs and the clock come in as `StartDeps`, so that the same
// code runs in the window and in tests.
import { alertText, type AgentKind, type CreateSessionArgs, type InputOrigin, type SessionMeta, type SessionStatus, type StatusEvent } from '../ipc';
import type { SessionRecord, createSessionStore } from '../store';
import { pluginIdUnderRoot, pluginRootOf, type PluginEntry } from '../plugins/catalog';
import type { TrackProps } from '../analytics/track';
import { RecentFolders, SessionHistory } from './history';
import { CommandSessions, SNAPSHOT_KEY, buildSnapshot, parseSnapshot, planRestore, type SnapshotSource } from './snapshot';
import { promptSlices } from '../common/promptSlices';
import { keyText } from '../common/shortcutTable';

export type SessionStoreApi = ReturnType<typeof createSessionStore>;

export interface StartDeps {
  store: SessionStoreApi;
  settings(): { defaultAgent: AgentKind; codexFullAccess: boolean };
  create(args: CreateSessionArgs): Promise<SessionMeta>;
  write(id: string, data: string, origin: InputOrigin): Promise<void>;
  kill(id: string): Promise<void>;
  list(): Promise<SessionMeta[]>;
  /// The folder dialog; null when cancelled.
  pickFolder(title: string): Promise<string | null>;
  homeDir(): Promise<string>;
  workspacePath(pluginId: string): Promise<string>;
  alert(text: string): void;
  syncCodexFile(): Promise<void>;
  disposeTerminal(id: string): void;
  /// Subscribes to "session://state"; resolves, once the subscription is live, with the
  /// function that ends it.
  onStatus(handler: (e: StatusEvent) => void): Promise<() => void>;
  sleep(ms: number): Promise<void>;
  now(): number;
  storage: { getItem(key: string): string | null; setItem(key: string, value: string): void };
  track(event: string, props: TrackProps): void;
  plugins: {
    entryFor(id: string | undefined): PluginEntry;
    resyncInstructions(cwd: string, pluginId: string): Promise<void>;
    recordUse(pluginId: string, at: number): void;
    chatHelpersOf(sessionId: string): string[];
  };
}

export interface StartOptions {
  cwd?: string | null;
  label?: string | null;
  plugin?: string;
  agentKind?: AgentKind;
  codexFullAccess?: boolean;
  claudeArgs?: string[];
  spawnedBy?: string | null;
  initialPrompt?: string;
  silent?: boolean;
  /// Told why a silent start failed.
  onFailure?: (message: string) => void;
}

export interface SpawnRequest {
  cwd?: unknown;
  label?: unknown;
  spawnedBy?: unknown;
  codexFullAccess?: unknown;
  agent?: unknown;
}

export const AGENT_COLS = 120;
export const AGENT_ROWS = 32;
export const SHELL_COLS = 100;
export const SHELL_ROWS = 24;
export const INITIAL_PROMPT_WAIT_MS = 30_000;

const PLUGIN_ARGS = ['--permission-mode', 'bypassPermissions'];
const FULL_ACCESS_ARG = '--dangerously-bypass-approvals-and-sandbox';
const agentName = (a: AgentKind) => (a === 'codex' ? 'Codex' : 'Claude');
const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));
const ended = (s: SessionStatus) => s === 'exited' || s === 'error';

export function createSessionOps(d: StartDeps) {
  const recent = new RecentFolders(d.storage, d.now);
  const history = new SessionHistory(d.storage);
  const commands = new CommandSessions(d.storage);
  const state = () => d.store.getState();
  const find = (id: string | null | undefined) => (id ? state().sessions.find((r) => r.id === id) : undefined);

  // Only a folder directly inside the real plugin root is a plugin workspace: its agent runs with
  // bypassed permissions and its CLAUDE.md is replaced, so a look-alike path elsewhere must not
  // qualify. Without a home folder no folder does.
  async function pluginIdOf(cwd: string): Promise<string | null> {
    try {
      return pluginIdUnderRoot(cwd, pluginRootOf(await d.homeDir()));
    } catch {
      return null;
    }
  }

  async function startSession(o: StartOptions = {}): Promise<SessionRecord | null> {
    const entry = d.plugins.entryFor(o.plugin);
    const settings = d.settings();
    const requested = o.agentKind ?? settings.defaultAgent;
    const fullAccess = o.codexFullAccess ?? settings.codexFullAccess;

    let cwd = o.cwd || null;
    if (!cwd && entry.workspaceId) {
      try {
        cwd = await d.workspacePath(entry.workspaceId);
      } catch (err) {
        console.warn('plugin workspace not installed:', err);
        d.alert(keyText('このプラグインはまだインストールされていません。\n⌘N のピッカーから先にインストールしてください。'));
        return null;
      }
    }
    if (!cwd) cwd = await d.pickFolder(`${agentName(requested)} を起動するディレクトリを選択`);
    if (!cwd) return null;

    const pathPlugin = await pluginIdOf(cwd);
    const pluginId = pathPlugin ?? entry.workspaceId ?? null;
    const isPlugin = pluginId !== null;
    const agent: AgentKind = isPlugin ? 'claude' : requested;

    if (pluginId !== null) {
      try {
        await d.plugins.resyncInstructions(cwd, pluginId);
      } catch (err) {
        console.warn('[plugin] CLAUDE.md resync failed', err);
      }
    }
    if (agent === 'codex') await d.syncCodexFile();

    const claudeArgs = [...(isPlugin ? PLUGIN_ARGS : []), ...(agent === 'codex' && fullAccess ? [FULL_ACCESS_ARG] : []), ...(o.claudeArgs ?? [])];
    const label = o.label || entry.sessionLabel || null;
    let meta: SessionMeta;
    try {
      meta = await d.create({
        cwd,
        cols: AGENT_COLS,
        rows: AGENT_ROWS,
        label,
        claudeArgs,
        agentKind: agent,
        spawnedBy: o.spawnedBy ?? null,
      });
    } catch (err) {
      console.warn('session create failed:', messageOf(err));
      if (!o.silent) d.alert(alertText('セッション起動に失敗しました', err));
      o.onFailure?.(messageOf(err));
      return null;
    }

    const record: SessionRecord = { ...meta };
    d.store.getState().add(record);
    d.track('session_created', {
      agent_kind: agent,
      is_plugin_session: isPlugin,
      plugin: isPlugin ? (pluginId ?? 'unknown') : null,
      spawned_by_agent: Boolean(o.spawnedBy),
      total_sessions: state().sessions.length,
    });
    history.add({ id: record.id, cwd, label: record.label, agent, startedAt: d.now() });
    if (o.spawnedBy) state().setTeamParent(record.id, o.spawnedBy);
    if (pluginId !== null) d.plugins.recordUse(pluginId, d.now());
    else recent.add(cwd, label);

    const prompt = o.initialPrompt ?? entry.initialPrompt;
    if (prompt) void typeInitialPrompt(record.id, prompt);
    return record;
  }

  // Subscribes first and only then looks at the store: a status that arrives in between is
  // caught by one or the other, never by neither.
  function waitForStatus(id: string, status: SessionStatus, limitMs: number): Promise<boolean> {
    return new Promise((resolve) => {
      let done = false;
      let unsubscribe: (() => void) | null = null;
      const finish = (ok: boolean) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        unsubscribe?.();
        unsubscribe = null;
        resolve(ok);
      };
      const timer = setTimeout(() => finish(false), limitMs);
      const live = d.onStatus((e) => {
        if (e.id === id && e.status === status) finish(true);
      });
      void live.then(
        (u) => {
          if (done) u();
          else unsubscribe = u;
          if (find(id)?.status === status) finish(true);
        },
        () => {
          if (find(id)?.status === status) finish(true);
        },
      );
    });
  }

  async function typeInitialPrompt(id: string, text: string): Promise<void> {
    if (!(await waitForStatus(id, 'awaiting-input', INITIAL_PROMPT_WAIT_MS))) return;
    try {
      await d.sleep(500);
      for (const slice of promptSlices(text)) {
        await d.write(id, slice, 'system');
        await d.sleep(30);
      }
      await d.sleep(300);
      await d.write(id, '\r', 'system');
    } catch (err) {
      console.warn('[korvane] initial prompt failed', err);
    }
  }

  async function closeSession(id: string): Promise<void> {
    for (const helper of d.plugins.chatHelpersOf(id)) {
      await d.kill(helper).catch((err: unknown) => console.warn('[korvane] chat helper kill failed', err));
    }
    await d.kill(id);
    d.disposeTerminal(id);
    state().remove(id);
    commands.remove(id);
  }

  async function restartSession(id: string): Promise<SessionRecord | null> {
    const old = find(id);
    if (!old) return null;
    const wasMain = state().mainId === id;
    const wasPinned = state().pinnedIds.includes(id);
    await closeSession(id);
    const agent = old.agentKind ?? 'claude';
    const next = await startSession({
      cwd: old.cwd,
      label: old.label,
      agentKind: agent,
      claudeArgs: agent === 'claude' ? ['--continue'] : [],
    });
    if (!next) return null;
    if (wasMain) state().setMain(next.id);
    if (wasPinned) state().pin(next.id);
    return next;
  }

  function resumeHistorySession(past: { cwd: string; agent: AgentKind; sessionId: string }): Promise<SessionRecord | null> {
    const claudeArgs = past.agent === 'claude' ? ['--resume', past.sessionId] : ['resume', past.sessionId];
    return startSession({ cwd: past.cwd, agentKind: past.agent, claudeArgs });
  }

  /// A new session in the session's folder with its label; without an agent, the settings'.
  function duplicateSession(id: string, agent?: AgentKind): Promise<SessionRecord | null> {
    const source = find(id);
    if (!source) return Promise.resolve(null);
    return startSession({ cwd: source.cwd, label: source.label, agentKind: agent });
  }

  function duplicateMainSession(agent?: AgentKind): Promise<SessionRecord | null> {
    const main = find(state().mainId);
    if (!main) return Promise.resolve(null);
    return duplicateSession(main.id, agent ?? main.agentKind ?? 'claude');
  }

  async function groupIntoTeam(agent: AgentKind): Promise<SessionRecord | null> {
    const members = state()
      .groupSelection.map((id) => find(id))
      .filter((r): r is SessionRecord => r !== undefined && !ended(r.status) && !r.parentId);
    const first = members[0];
    if (!first) {
      state().endGrouping();
      return null;
    }
    const label = `${agentName(agent)} 親 (子${members.length})`;
    const parent = await startSession({ cwd: first.cwd, label, agentKind: agent });
    if (!parent) {
      state().endGrouping();
      return null;
    }
    for (const m of members) state().setTeamParent(m.id, parent.id);
    state().endGrouping();
    state().setMain(parent.id);
    const kinds = new Set(members.map((m) => m.agentKind ?? 'claude'));
    d.track('team_grouped', {
      parent_agent: agent,
      children: members.length,
      mixed_vendor: kinds.size > 1 || [...kinds].some((k) => k !== agent),
    });
    return parent;
  }

  async function createShell(cwd: string, parentId: string | null): Promise<void> {
    try {
      const meta = await d.create({
        cwd,
        cols: SHELL_COLS,
        rows: SHELL_ROWS,
        label: 'shell',
        command: '/bin/zsh',
        parentId,
      });
      commands.add(meta.id);
      state().add({ ...meta });
    } catch (err) {
      d.alert(alertText('シェル起動に失敗しました', err));
    }
  }

  async function toggleShellPane(): Promise<void> {
    const target = find(state().focusedId) ?? find(state().mainId);
    if (!target) {
      const home = await d.homeDir().catch(() => '/');
      return createShell(home, null);
    }
    const pane = state().sessions.find((r) => r.parentId === target.id);
    if (pane) return closeSession(pane.id);
    return createShell(target.cwd, target.id);
  }

  /// An agent's request to open a session. Only an explicit true grants full access: a request
  /// that says nothing must not inherit the user's setting.
  function handleSpawnRequest(p: SpawnRequest): Promise<SessionRecord | null> {
    const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : undefined);
    return startSession({
      cwd: text(p.cwd),
      label: text(p.label),
      spawnedBy: text(p.spawnedBy),
      codexFullAccess: p.codexFullAccess === true,
      agentKind: p.agent === 'claude' || p.agent === 'codex' ? p.agent : undefined,
    });
  }

  // The text this page last stored: most store changes (a status, a summary) leave the snapshot
  // as it was, and storing it again would cost a synchronous write each time.
  let savedText: string | null = null;
  function saveSnapshot(s: SnapshotSource = state()): void {
    try {
      const text = JSON.stringify(buildSnapshot(s, commands.ids()));
      if (text === savedText) return;
      d.storage.setItem(SNAPSHOT_KEY, text);
      savedText = text;
    } catch {
      // A lost snapshot only costs the next start its restore.
    }
  }

  async function restoreSnapshot(): Promise<void> {
    let text: string | null = null;
    try {
      text = d.storage.getItem(SNAPSHOT_KEY);
    } catch {
      return;
    }
    const snap = parseSnapshot(text);
    if (!snap || snap.sessions.length === 0 || state().sessions.length > 0) return;
    try {
      if ((await d.list()).length > 0) return;
    } catch (err) {
      console.warn('[korvane] session_list before restore failed', err);
    }
    if (state().sessions.length > 0) return;
    commands.clear();

    const started: Array<string | null> = [];
    const failures: string[] = [];
    for (const e of snap.sessions) {
      if (!e) {
        started.push(null);
        continue;
      }
      const continues = e.agent === 'claude' && (await pluginIdOf(e.cwd)) === null;
      const r = await startSession({
        cwd: e.cwd,
        label: e.label || null,
        silent: true,
        agentKind: e.agent,
        claudeArgs: continues ? ['--continue'] : [],
        onFailure: (message) => failures.push(`${e.label || e.cwd}: ${message}`),
      });
      started.push(r?.id ?? null);
      if (r && e.ui) state().setPluginUi(r.id, e.ui);
    }
    // The starts are silent one by one; the user still learns which sessions did not come back
    // (the snapshot keeps them until something in the store changes).
    if (failures.length > 0) d.alert(`前回のセッションを復元できませんでした\n\n${failures.join('\n')}`);
    const plan = planRestore(snap, started);
    for (const id of plan.pinned) state().pin(id);
    if (plan.teamOf) state().setTeamState(plan.teamOf);
    if (plan.stay) state().setStayState(plan.stay);
    if (plan.mainId) state().setMain(plan.mainId);
  }

  return {
    startSession,
    typeInitialPrompt,
    waitForStatus,
    closeSession,
    restartSession,
    resumeHistorySession,
    duplicateSession,
    duplicateMainSession,
    groupIntoTeam,
    toggleShellPane,
    handleSpawnRequest,
    saveSnapshot,
    restoreSnapshot,
    recent,
    history,
  };
}

export type SessionOps = ReturnType<typeof createSessionOps>;
