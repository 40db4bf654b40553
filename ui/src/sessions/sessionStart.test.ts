import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CreateSessionArgs, InputOrigin, SessionMeta, StatusEvent } from '../ipc';
import { createSessionStore } from '../store';
import { entryForPlugin, type PluginEntry } from '../plugins/catalog';
import { createSessionOps, type StartDeps } from './sessionStart';
import { SNAPSHOT_KEY } from './snapshot';

const HOME = '/home/u';
const PLUGIN_DIR = `${HOME}/korvane/plugins/notes`;

function meta(id: string, a: CreateSessionArgs): SessionMeta {
  return {
    id,
    label: a.label ?? a.cwd.split('/').filter(Boolean).pop() ?? a.cwd,
    cwd: a.cwd,
    status: 'starting',
    createdAt: Number(id.slice(1)),
    exitCode: null,
    usesCic: null,
    cicTabId: null,
    lastCicAtMs: null,
    tokens: null,
    contextPct: null,
    parentId: a.parentId ?? null,
    agentKind: a.agentKind ?? 'claude',
    spawnedBy: a.spawnedBy ?? null,
    inputOrigin: null,
  };
}

/// A fake back end: every created session gets the next id "s1", "s2" …; each write and kill is
/// logged; status events are pushed by the test through `emit`.
function harness(
  over: Partial<StartDeps> = {},
  settings: { defaultAgent: 'claude' | 'codex'; codexFullAccess: boolean } = { defaultAgent: 'claude', codexFullAccess: false },
) {
  const store = createSessionStore(() => 1000);
  const created: CreateSessionArgs[] = [];
  const writes: Array<[string, string, InputOrigin]> = [];
  const killed: string[] = [];
  const alerts: string[] = [];
  const sleeps: number[] = [];
  const events: Array<(e: StatusEvent) => void> = [];
  const storage = new Map<string, string>();
  const entries: Record<string, PluginEntry> = {
    plain: entryForPlugin('plain'),
    notes: { ...entryForPlugin('notes'), sessionLabel: 'Notes', initialPrompt: 'ノートを整理して' },
  };
  let n = 0;
  const deps: StartDeps = {
    store,
    settings: () => settings,
    create: async (a) => {
      created.push(a);
      return meta(`s${++n}`, a);
    },
    write: async (id, data, origin) => void writes.push([id, data, origin]),
    kill: async (id) => void killed.push(id),
    list: async () => [],
    pickFolder: async () => '/picked',
    homeDir: async () => HOME,
    workspacePath: async (id) => `${HOME}/korvane/plugins/${id}`,
    alert: (t) => void alerts.push(t),
    syncCodexFile: async () => undefined,
    disposeTerminal: () => undefined,
    // Like the shell's event service, the subscription becomes live a little later.
    onStatus: async (h) => {
      await Promise.resolve();
      events.push(h);
      return () => void events.splice(events.indexOf(h), 1);
    },
    sleep: async (ms) => void sleeps.push(ms),
    now: () => 5000,
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    track: () => undefined,
    plugins: {
      entryFor: (id) => entries[id ?? 'plain'] ?? entries.plain!,
      resyncInstructions: async () => undefined,
      recordUse: () => undefined,
      chatHelpersOf: () => [],
    },
    ...over,
  };
  const emit = (e: Partial<StatusEvent> & { id: string }) =>
    [...events].forEach((h) =>
      h({
        status: 'running',
        exitCode: null,
        approvalTool: null,
        inputOrigin: null,
        usesCic: null,
        cicTabId: null,
        lastCicAtMs: null,
        tokens: null,
        contextPct: null,
        ...e,
      }),
    );
  return { ops: createSessionOps(deps), deps, store, created, writes, killed, alerts, sleeps, emit, storage, listeners: events };
}

const argsOf = (a: CreateSessionArgs | undefined) => a && { cwd: a.cwd, label: a.label, claudeArgs: a.claudeArgs, agentKind: a.agentKind };

describe('argument lists', () => {
  const cases: Array<{
    name: string;
    settings?: { defaultAgent: 'claude' | 'codex'; codexFullAccess: boolean };
    run: (ops: ReturnType<typeof harness>['ops']) => Promise<unknown>;
    expect: Partial<CreateSessionArgs>;
  }> = [
    { name: 'plain claude in a chosen folder', run: (o) => o.startSession(), expect: { cwd: '/picked', label: null, claudeArgs: [], agentKind: 'claude' } },
    {
      name: 'codex with the full-access setting',
      settings: { defaultAgent: 'codex', codexFullAccess: true },
      run: (o) => o.startSession({ cwd: '/w' }),
      expect: { claudeArgs: ['--dangerously-bypass-approvals-and-sandbox'], agentKind: 'codex' },
    },
    {
      name: 'claude ignores the full-access setting',
      settings: { defaultAgent: 'claude', codexFullAccess: true },
      run: (o) => o.startSession({ cwd: '/w' }),
      expect: { claudeArgs: [], agentKind: 'claude' },
    },
    {
      name: 'codex asked for in a plugin workspace runs claude',
      run: (o) => o.startSession({ cwd: PLUGIN_DIR, agentKind: 'codex', codexFullAccess: true }),
      expect: { claudeArgs: ['--permission-mode', 'bypassPermissions'], agentKind: 'claude' },
    },
    // A folder outside the home's plugin root that only ends like a workspace must not run with
    // bypassed permissions.
    {
      name: 'a look-alike plugin folder elsewhere stays an ordinary session',
      run: (o) => o.startSession({ cwd: '/tmp/x/korvane/plugins/notes', agentKind: 'codex' }),
      expect: { claudeArgs: [], agentKind: 'codex' },
    },
    {
      name: 'a workspace under the root given with a trailing slash',
      run: (o) => o.startSession({ cwd: `${PLUGIN_DIR}/` }),
      expect: { claudeArgs: ['--permission-mode', 'bypassPermissions'], agentKind: 'claude' },
    },
    {
      name: 'a plugin entry supplies folder and label',
      run: (o) => o.startSession({ plugin: 'notes', claudeArgs: ['--x'] }),
      expect: { cwd: PLUGIN_DIR, label: 'Notes', claudeArgs: ['--permission-mode', 'bypassPermissions', '--x'] },
    },
    {
      name: 'resume of a claude session',
      run: (o) => o.resumeHistorySession({ cwd: '/w', agent: 'claude', sessionId: 'abc' }),
      expect: { label: null, claudeArgs: ['--resume', 'abc'], agentKind: 'claude' },
    },
    {
      name: 'resume of a codex session',
      run: (o) => o.resumeHistorySession({ cwd: '/w', agent: 'codex', sessionId: 'abc' }),
      expect: { claudeArgs: ['resume', 'abc'], agentKind: 'codex' },
    },
    {
      name: 'spawn request without the flag under the full-access setting',
      settings: { defaultAgent: 'claude', codexFullAccess: true },
      run: (o) => o.handleSpawnRequest({ cwd: '/w', agent: 'codex', spawnedBy: '' }),
      expect: { claudeArgs: [], agentKind: 'codex', spawnedBy: null },
    },
    {
      name: 'spawn request with the flag and an unknown agent',
      settings: { defaultAgent: 'codex', codexFullAccess: false },
      run: (o) => o.handleSpawnRequest({ cwd: '/w', agent: 'gpt', codexFullAccess: true, spawnedBy: 'p' }),
      expect: { claudeArgs: ['--dangerously-bypass-approvals-and-sandbox'], agentKind: 'codex', spawnedBy: 'p' },
    },
  ];
  it.each(cases)('$name', async (c) => {
    const h = harness({}, c.settings);
    await c.run(h.ops);
    expect(h.created).toHaveLength(1);
    expect(h.created[0]).toMatchObject({ cols: 120, rows: 32, ...c.expect });
  });

  it('restart continues claude, keeps main and pin, and starts codex fresh', async () => {
    const h = harness();
    const a = await h.ops.startSession({ cwd: '/a', label: 'A' });
    const b = await h.ops.startSession({ cwd: '/b', agentKind: 'codex' });
    h.store.getState().pin(a!.id);
    await h.ops.restartSession(a!.id);
    await h.ops.restartSession(b!.id);
    expect(h.killed).toEqual(['s1', 's2']);
    expect(h.created.slice(2).map(argsOf)).toEqual([
      { cwd: '/a', label: 'A', claudeArgs: ['--continue'], agentKind: 'claude' },
      { cwd: '/b', label: 'b', claudeArgs: [], agentKind: 'codex' },
    ]);
    expect(h.store.getState().pinnedIds).toEqual(['s3']);
    expect(h.store.getState().mainId).toBe('s4');
  });

  it('restart in a plugin workspace puts --continue after the plugin arguments', async () => {
    const h = harness();
    const r = await h.ops.startSession({ cwd: PLUGIN_DIR });
    await h.ops.restartSession(r!.id);
    expect(h.created[1]?.claudeArgs).toEqual(['--permission-mode', 'bypassPermissions', '--continue']);
  });

  it('rewrites CLAUDE.md only in folders inside the real plugin root', async () => {
    const resynced: string[] = [];
    const h = harness();
    h.deps.plugins.resyncInstructions = async (cwd, id) => void resynced.push(`${id}@${cwd}`);
    await h.ops.startSession({ cwd: '/srv/korvane/plugins/notes' });
    await h.ops.startSession({ cwd: PLUGIN_DIR });
    expect(resynced).toEqual([`notes@${PLUGIN_DIR}`]);
  });

  it('duplicates the main session with its own agent, a pane with the default agent', async () => {
    const h = harness();
    await h.ops.startSession({ cwd: '/m', label: 'M', agentKind: 'codex' });
    await h.ops.duplicateMainSession();
    await h.ops.duplicateSession('s1');
    expect(h.created.slice(1).map(argsOf)).toEqual([
      { cwd: '/m', label: 'M', claudeArgs: [], agentKind: 'codex' },
      { cwd: '/m', label: 'M', claudeArgs: [], agentKind: 'claude' },
    ]);
  });

  it('a team parent starts in the first member folder and adopts the members', async () => {
    const h = harness();
    await h.ops.startSession({ cwd: '/one' });
    await h.ops.startSession({ cwd: '/two' });
    h.store.getState().setStatus('s2', { status: 'exited', exitCode: 0 });
    h.store.setState({ grouping: true, groupSelection: ['s2', 's1', 'gone'] });
    const parent = await h.ops.groupIntoTeam('codex');
    expect(argsOf(h.created[2])).toEqual({ cwd: '/one', label: 'Codex 親 (子1)', claudeArgs: [], agentKind: 'codex' });
    const s = h.store.getState();
    expect(s.teamOf).toEqual({ s1: parent!.id });
    expect([s.grouping, s.mainId]).toEqual([false, 's3']);
  });
});

describe('start failures', () => {
  it('a refused create alerts unless silent', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const h = harness({
      create: async () => {
        throw new Error('claude を起動できませんでした: no such file');
      },
    });
    expect(await h.ops.startSession({ cwd: '/w' })).toBeNull();
    expect(await h.ops.startSession({ cwd: '/w', silent: true })).toBeNull();
    expect(h.alerts).toEqual(['セッション起動に失敗しました\n\nclaude を起動できませんでした: no such file']);
    expect(warn).toHaveBeenCalledWith('session create failed:', 'claude を起動できませんでした: no such file');
  });

  it('a missing plugin workspace alerts; a cancelled folder dialog stops silently', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const h = harness({
      workspacePath: async () => {
        throw new Error('not installed');
      },
      pickFolder: async () => null,
    });
    expect(await h.ops.startSession({ plugin: 'notes' })).toBeNull();
    expect(await h.ops.startSession({ agentKind: 'codex' })).toBeNull();
    expect(h.alerts).toEqual(['このプラグインはまだインストールされていません。\nCtrl+N のピッカーから先にインストールしてください。']);
    expect(h.created).toEqual([]);
  });

  it('asks for the folder with the agent name in the title', async () => {
    const titles: string[] = [];
    const h = harness({ pickFolder: async (t) => (titles.push(t), null) });
    await h.ops.startSession({ agentKind: 'codex' });
    await h.ops.startSession();
    expect(titles).toEqual(['Codex を起動するディレクトリを選択', 'Claude を起動するディレクトリを選択']);
  });

  it('syncs the codex file only before a codex start', async () => {
    const sync = vi.fn(async () => undefined);
    const h = harness({ syncCodexFile: sync });
    await h.ops.startSession({ cwd: '/w' });
    await h.ops.startSession({ cwd: '/w', agentKind: 'codex' });
    await h.ops.startSession({ cwd: PLUGIN_DIR, agentKind: 'codex' });
    expect(sync).toHaveBeenCalledTimes(1);
  });

  it('a failed kill leaves the record and reaches the caller', async () => {
    const h = harness({
      kill: async () => {
        throw new Error('session not found');
      },
    });
    await h.ops.startSession({ cwd: '/w' });
    await expect(h.ops.closeSession('s1')).rejects.toThrow('session not found');
    expect(h.store.getState().sessions).toHaveLength(1);
  });
});

describe('first prompt', () => {
  afterEach(() => vi.useRealTimers());

  it('waits for awaiting-input, then types slices and a carriage return', async () => {
    const h = harness();
    const text = 'x'.repeat(59) + '😀' + 'y'.repeat(69);
    await h.ops.startSession({ cwd: '/w', initialPrompt: text });
    expect(h.writes).toEqual([]);
    h.emit({ id: 's1', status: 'running' });
    h.emit({ id: 's2', status: 'awaiting-input' });
    expect(h.writes).toEqual([]);
    h.emit({ id: 's1', status: 'awaiting-input' });
    await vi.waitFor(() => expect(h.writes.at(-1)?.[1]).toBe('\r'));
    expect(h.writes.map((w) => w[1])).toEqual(['x'.repeat(59), '😀' + 'y'.repeat(58), 'y'.repeat(11), '\r']);
    expect(h.writes.every((w) => w[0] === 's1' && w[2] === 'system')).toBe(true);
    expect(h.sleeps).toEqual([500, 30, 30, 30, 300]);
    expect(h.listeners).toHaveLength(0);
  });

  it('types at once when the session already waits, and nothing after 30 s without it', async () => {
    vi.useFakeTimers();
    const h = harness();
    await h.ops.startSession({ cwd: '/a' });
    h.store.getState().setStatus('s1', { status: 'awaiting-input', exitCode: null });
    await h.ops.typeInitialPrompt('s1', 'hi');
    expect(h.writes.map((w) => w[1])).toEqual(['hi', '\r']);

    await h.ops.startSession({ cwd: '/b', initialPrompt: 'late' });
    await vi.advanceTimersByTimeAsync(29_999);
    expect(h.listeners).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.listeners).toHaveLength(0);
    h.emit({ id: 's2', status: 'awaiting-input' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.writes.filter((w) => w[0] === 's2')).toEqual([]);
  });

  it('a status that arrives while the subscription is being set up is not missed', async () => {
    // The store was read before subscribing: a status in between was lost and the prompt with it.
    const h = harness();
    await h.ops.startSession({ cwd: '/a' });
    const typed = h.ops.typeInitialPrompt('s1', 'hi');
    h.store.getState().setStatus('s1', { status: 'awaiting-input', exitCode: null });
    await typed;
    expect(h.writes.map((w) => w[1])).toEqual(['hi', '\r']);
    expect(h.listeners).toHaveLength(0);
  });

  it('a plugin entry prompt is typed into its session', async () => {
    const h = harness();
    await h.ops.startSession({ plugin: 'notes' });
    h.emit({ id: 's1', status: 'awaiting-input' });
    await vi.waitFor(() => expect(h.writes.map((w) => w[1])).toEqual(['ノートを整理して', '\r']));
  });
});

describe('shell pane', () => {
  it('opens and then closes one shell pane of the focused session', async () => {
    const h = harness();
    await h.ops.startSession({ cwd: '/w' });
    await h.ops.toggleShellPane();
    expect(h.created[1]).toEqual({ cwd: '/w', cols: 100, rows: 24, label: 'shell', command: '/bin/zsh', parentId: 's1' });
    expect(h.store.getState().mainId).toBe('s1');
    await h.ops.toggleShellPane();
    expect(h.killed).toEqual(['s2']);
    expect(h.store.getState().sessions.map((r) => r.id)).toEqual(['s1']);
  });

  it('without a session opens a top-level shell in the home folder', async () => {
    const h = harness({
      homeDir: async () => {
        throw new Error('no');
      },
    });
    await h.ops.toggleShellPane();
    expect(h.created[0]).toMatchObject({ cwd: '/', command: '/bin/zsh', parentId: null });
    expect(h.store.getState().mainId).toBe('s1');
  });
});

describe('snapshot', () => {
  let h: ReturnType<typeof harness>;
  beforeEach(() => {
    h = harness();
  });

  async function quitAndStart(): Promise<ReturnType<typeof harness>> {
    h.ops.saveSnapshot();
    const next = harness();
    for (const [k, v] of h.storage) next.storage.set(k, v);
    await next.ops.restoreSnapshot();
    return next;
  }

  it('brings back pins, stays, teams, plugin settings and the main folder, continuing claude only', async () => {
    await h.ops.startSession({ cwd: '/p', label: 'parent' });
    await h.ops.startSession({ cwd: '/c', label: 'child', agentKind: 'codex' });
    await h.ops.startSession({ cwd: PLUGIN_DIR });
    await h.ops.startSession({ cwd: '/pin' });
    await h.ops.startSession({ cwd: '/main' });
    const s = h.store.getState();
    s.setTeamParent('s2', 's1');
    s.pin('s4');
    s.toggleStay('s2');
    s.setPluginUi('s3', { view: 'split' });
    s.setMain('s5');

    const next = await quitAndStart();
    expect(next.created.map(argsOf)).toEqual([
      { cwd: '/p', label: 'parent', claudeArgs: ['--continue'], agentKind: 'claude' },
      { cwd: '/c', label: 'child', claudeArgs: [], agentKind: 'codex' },
      { cwd: PLUGIN_DIR, label: 'notes', claudeArgs: ['--permission-mode', 'bypassPermissions'], agentKind: 'claude' },
      { cwd: '/pin', label: 'pin', claudeArgs: ['--continue'], agentKind: 'claude' },
      { cwd: '/main', label: 'main', claudeArgs: ['--continue'], agentKind: 'claude' },
    ]);
    const r = next.store.getState();
    expect(r.pinnedIds).toEqual(['s4']);
    expect(r.teamOf).toEqual({ s2: 's1' });
    expect([...r.stayIds]).toEqual(['s2']);
    expect(r.pluginUi).toEqual({ s3: { view: 'split' } });
    expect(r.mainId).toBe('s5');
    expect(next.alerts).toEqual([]);
  });

  it('leaves shell panes and top-level shells out', async () => {
    await h.ops.toggleShellPane();
    await h.ops.startSession({ cwd: '/w' });
    await h.ops.toggleShellPane();
    expect(h.store.getState().sessions.map((r) => [r.id, r.parentId])).toEqual([
      ['s1', null],
      ['s2', null],
      ['s3', 's2'],
    ]);
    const next = await quitAndStart();
    expect(next.created.map((a) => a.cwd)).toEqual(['/w']);
  });

  it('stays exactly one of two sessions of the same folder', async () => {
    await h.ops.startSession({ cwd: '/same' });
    await h.ops.startSession({ cwd: '/same' });
    h.store.getState().toggleStay('s2');
    const next = await quitAndStart();
    expect([...next.store.getState().stayIds]).toEqual(['s2']);
  });

  it('stores the snapshot again only when its text changed', async () => {
    await h.ops.startSession({ cwd: '/w' });
    const writes: string[] = [];
    const set = h.deps.storage.setItem;
    h.deps.storage.setItem = (k, v) => {
      writes.push(v);
      set(k, v);
    };
    h.ops.saveSnapshot();
    h.ops.saveSnapshot();
    expect(writes).toHaveLength(1);
    h.store.getState().pin('s1');
    h.ops.saveSnapshot();
    h.ops.saveSnapshot();
    expect(writes).toHaveLength(2);
    expect(h.storage.get(SNAPSHOT_KEY)).toBe(writes[1]);
  });

  it('does nothing while the back end still runs sessions or the store has some', async () => {
    await h.ops.startSession({ cwd: '/w' });
    h.ops.saveSnapshot();
    const reloaded = harness({ list: async () => [meta('s9', { cwd: '/w', cols: 1, rows: 1 })] });
    reloaded.storage.set(SNAPSHOT_KEY, h.storage.get(SNAPSHOT_KEY)!);
    await reloaded.ops.restoreSnapshot();
    expect(reloaded.created).toEqual([]);
    await h.ops.restoreSnapshot();
    expect(h.created).toHaveLength(1);
  });

  it('tells the user which sessions did not come back, and leaves the snapshot as it was', async () => {
    // Every start failing (claude not on PATH) once lost the sessions without a word.
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const text = JSON.stringify({ sessions: [{ cwd: '/a', label: 'A' }, { cwd: '/b' }], mainCwd: '/a', stayOrder: [] });
    const a = harness({
      create: async () => {
        throw 'claude: command not found';
      },
    });
    a.storage.set(SNAPSHOT_KEY, text);
    await a.ops.restoreSnapshot();
    expect(a.alerts).toEqual(['前回のセッションを復元できませんでした\n\nA: claude: command not found\n/b: claude: command not found']);
    expect(a.storage.get(SNAPSHOT_KEY)).toBe(text);
  });

  it('restores although session_list fails, and ignores a snapshot of the wrong shape', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const a = harness({
      list: async () => {
        throw new Error('down');
      },
    });
    a.storage.set(SNAPSHOT_KEY, JSON.stringify({ sessions: [{ cwd: '/w' }, { cwd: 5 }, null], mainCwd: '/w', stayOrder: [] }));
    await a.ops.restoreSnapshot();
    expect(a.created.map(argsOf)).toEqual([{ cwd: '/w', label: null, claudeArgs: ['--continue'], agentKind: 'claude' }]);
    const b = harness();
    b.storage.set(SNAPSHOT_KEY, JSON.stringify({ sessions: { cwd: '/w' } }));
    await b.ops.restoreSnapshot();
    expect(b.created).toEqual([]);
  });
});
