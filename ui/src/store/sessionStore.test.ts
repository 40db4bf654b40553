import { beforeEach, describe, expect, it } from 'vitest';
import type { SessionStatus } from '../ipc';
import { createSessionStore, initialSessionState, type StatusUpdate } from './sessionStore';
import { isValidTeamParent, statusCounts, teamColor, teamSummary, type SessionRecord } from './sessions';
import { sessionRecord as rec } from '../common/sessionFixture';

function storeWith(records: SessionRecord[], clock = { t: 1000 }) {
  const store = createSessionStore(() => clock.t);
  store.setState({ sessions: records, mainId: records[0]?.id ?? null, focusedId: records[0]?.id ?? null });
  return store;
}

beforeEach(() => localStorage.clear());

describe('stored switches and sizes', () => {
  const cases: Array<{ name: string; stored: Record<string, string>; expect: Partial<ReturnType<typeof initialSessionState>> }> = [
    {
      name: 'nothing stored',
      stored: {},
      expect: { followMode: true, railOpen: true, fileTreeOpen: false, fileTreeWidth: 240, pinColWidth: 0, splitRatios: { right: 0.5, bottom: 0.5 } },
    },
    {
      name: 'switches off',
      stored: { 'korvane.followMode.v1': '0', 'korvane.railOpen.v1': 'yes', 'korvane.fileTreeOpen.v1': '1' },
      expect: { followMode: false, railOpen: false, fileTreeOpen: true },
    },
    { name: 'tree width too small', stored: { 'korvane.fileTreeWidth.v1': '100' }, expect: { fileTreeWidth: 240 } },
    { name: 'tree width too large', stored: { 'korvane.fileTreeWidth.v1': '800' }, expect: { fileTreeWidth: 560 } },
    { name: 'tree width not a number', stored: { 'korvane.fileTreeWidth.v1': 'wide' }, expect: { fileTreeWidth: 240 } },
    { name: 'tree width in range', stored: { 'korvane.fileTreeWidth.v1': '300.5' }, expect: { fileTreeWidth: 300.5 } },
    { name: 'pin column too small is automatic', stored: { 'korvane.pinColWidth.v1': '100' }, expect: { pinColWidth: 0 } },
    { name: 'pin column too large', stored: { 'korvane.pinColWidth.v1': '1200' }, expect: { pinColWidth: 900 } },
    {
      name: 'ratios clamped and defaulted',
      stored: { 'korvane.splitRatios.v1': '{"right":0.95,"bottom":"x"}' },
      expect: { splitRatios: { right: 0.85, bottom: 0.5 } },
    },
    { name: 'ratios unparsable', stored: { 'korvane.splitRatios.v1': '{oops' }, expect: { splitRatios: { right: 0.5, bottom: 0.5 } } },
  ];
  it('reads each key by its rule', () => {
    for (const row of cases) {
      localStorage.clear();
      for (const [k, v] of Object.entries(row.stored)) localStorage.setItem(k, v);
      expect(initialSessionState(), row.name).toMatchObject(row.expect);
    }
  });

  it('clamps widths and stores only the stored ones', () => {
    const store = createSessionStore();
    const rows: Array<[keyof typeof bounds, number, number, string | null]> = [
      ['setDrawerWidth', 100, 240, null],
      ['setDrawerWidth', 2000, 800, null],
      ['setRailWidth', 179.4, 180, null],
      ['setRailWidth', 700, 640, null],
      ['setFileTreeWidth', 100, 160, 'korvane.fileTreeWidth.v1'],
      ['setFileTreeWidth', 321.5, 322, 'korvane.fileTreeWidth.v1'],
      ['setPinColWidth', 100, 260, 'korvane.pinColWidth.v1'],
      ['setPinColWidth', 1000, 900, 'korvane.pinColWidth.v1'],
    ];
    const bounds = { setDrawerWidth: 'drawerWidth', setRailWidth: 'railWidth', setFileTreeWidth: 'fileTreeWidth', setPinColWidth: 'pinColWidth' } as const;
    for (const [action, input, want, key] of rows) {
      localStorage.clear();
      store.getState()[action](input);
      expect(store.getState()[bounds[action]], `${action}(${input})`).toBe(want);
      if (key) expect(localStorage.getItem(key)).toBe(String(want));
      else expect(localStorage.length).toBe(0);
    }
    store.getState().setSplitRatio('right', 0.05);
    expect(JSON.parse(localStorage.getItem('korvane.splitRatios.v1')!)).toEqual({ right: 0.15, bottom: 0.5 });
    store.getState().toggleFollowMode();
    expect(localStorage.getItem('korvane.followMode.v1')).toBe('0');
  });
});

describe('main, pins and focus', () => {
  it('add makes a new top-level session main, never a shell pane or a spawned one', () => {
    const clock = { t: 1000 };
    const store = storeWith([], clock);
    const s = () => store.getState();
    s().add(rec('a'));
    clock.t = 2000;
    s().add(rec('b'));
    expect([s().mainId, s().focusedId, s().mainAt]).toEqual(['b', 'b', { a: 2000 }]);
    s().add(rec('shell', { parentId: 'b' }));
    s().add(rec('kid', { spawnedBy: 'b' }));
    expect([s().mainId, s().focusedId]).toEqual(['b', 'b']);
  });

  it('hydrate drops chat helpers, never duplicates, and keeps a valid main', () => {
    const store = storeWith([rec('a')]);
    const s = () => store.getState();
    const before = s();
    s().hydrate([rec('h', { label: '__chat_helper__' }), rec('a')]);
    expect(s()).toBe(before);
    s().hydrate([rec('a'), rec('b')]);
    expect(s().sessions.map((r) => r.id)).toEqual(['a', 'b']);
    expect(s().mainId).toBe('a');

    const empty = storeWith([]);
    empty.getState().hydrate([rec('p', { parentId: 'x' }), rec('t')]);
    expect([empty.getState().mainId, empty.getState().focusedId]).toEqual(['t', 't']);

    // Listed in any order, the sessions come in oldest first and the oldest is main.
    const listed = storeWith([]);
    listed.getState().hydrate([rec('late', { createdAt: 3 }), rec('first', { createdAt: 1 }), rec('mid', { createdAt: 2 })]);
    expect(listed.getState().sessions.map((r) => r.id)).toEqual(['first', 'mid', 'late']);
    expect(listed.getState().mainId).toBe('first');
  });

  it('hydrate keeps the teams of agent-started sessions', () => {
    const store = storeWith([rec('p')]);
    const s = () => store.getState();
    s().setTeamParent('q', 'kid');
    s().hydrate([
      rec('kid', { spawnedBy: 'p' }),
      // A link that would close a circle is refused, as when the start makes it.
      rec('q', { spawnedBy: 'kid' }),
      rec('sh', { parentId: 'p', spawnedBy: 'p' }),
    ]);
    expect(s().teamOf).toEqual({ q: 'kid', kid: 'p' });
  });

  const removeCases = [
    { name: 'first top-level pinned', pins: ['b'], remove: 'a', main: 'c', focus: 'c' },
    { name: 'all pinned', pins: ['b', 'c'], remove: 'a', main: null, focus: 'b' },
    { name: 'shell pane never main', pins: ['b', 'c'], remove: 'a', extra: [rec('sh', { parentId: 'b' })], main: null, focus: 'b' },
  ];
  it('remove picks the first unpinned top-level session as main', () => {
    for (const row of removeCases) {
      const store = storeWith([rec('a'), rec('b'), rec('c'), ...(row.extra ?? [])]);
      store.setState({ pinnedIds: row.pins, mainAt: { c: 5 } });
      store.getState().remove(row.remove);
      const s = store.getState();
      expect([s.mainId, s.focusedId], row.name).toEqual([row.main, row.focus]);
      if (row.main) expect(s.mainAt[row.main]).toBeUndefined();
    }
  });

  it('remove forgets the per-session entries but keeps teams', () => {
    const store = storeWith([rec('a'), rec('b')]);
    const s = () => store.getState();
    s().setLastInput('a', 'hi');
    s().setMarkdownPath('a', '/r.md');
    s().setDevPreview('a', { url: 'http://x', layout: 'split' });
    s().toggleStay('a');
    s().setTeamParent('a', 'b');
    s().remove('a');
    expect([s().lastInputs, s().markdownPaths, s().devPreviews, [...s().stayIds], s().stayOrder]).toEqual([{}, {}, {}, [], []]);
    expect(s().teamOf).toEqual({ a: 'b' });
  });

  it('pin of the main session moves main on and focuses the pinned one', () => {
    const store = storeWith([rec('a'), rec('sh', { parentId: 'a' }), rec('b')]);
    store.getState().pin('a');
    expect(store.getState()).toMatchObject({ pinnedIds: ['a'], mainId: 'b', focusedId: 'a' });
    store.getState().swapMainWithPin('a');
    expect(store.getState()).toMatchObject({ pinnedIds: ['b'], mainId: 'a', focusedId: 'a' });
  });
});

describe('status', () => {
  it('keeps approvalTool only while awaiting approval, and usesCic once set', () => {
    const store = storeWith([rec('a')]);
    const s = () => store.getState();
    const steps: Array<{
      status: SessionStatus;
      usesCic?: boolean | null;
      approvalTool?: string | null;
      tokens?: string | null;
      want: Partial<SessionRecord>;
    }> = [
      { status: 'awaiting-approval', approvalTool: 'Bash', usesCic: true, tokens: '12', want: { approvalTool: 'Bash', usesCic: true, tokens: '12' } },
      { status: 'awaiting-approval', approvalTool: null, usesCic: false, tokens: null, want: { approvalTool: 'Bash', usesCic: true, tokens: '12' } },
      { status: 'running', want: { approvalTool: null, usesCic: true, tokens: '12' } },
    ];
    for (const step of steps) {
      s().setStatus('a', { exitCode: null, ...step });
      expect(s().sessions[0], step.status).toMatchObject({ status: step.status, ...step.want });
    }
  });
});

describe('statuses that come before their session', () => {
  const update = (status: SessionStatus, extra: Partial<StatusUpdate> = {}): StatusUpdate => ({ status, exitCode: null, ...extra });

  it('reach the record when it is added or listed, the last one winning', () => {
    const cases: Array<{ name: string; arrive: (store: ReturnType<typeof createSessionStore>, r: SessionRecord) => void }> = [
      { name: 'add', arrive: (store, r) => store.getState().add(r) },
      { name: 'hydrate', arrive: (store, r) => store.getState().hydrate([r]) },
    ];
    for (const c of cases) {
      const store = createSessionStore();
      const s = () => store.getState();
      s().setStatus('n', update('running', { tokens: '5k' }));
      s().setStatus('n', update('awaiting-input'));
      expect(s().sessions, c.name).toEqual([]);
      c.arrive(store, rec('n', { status: 'starting' }));
      expect(s().sessions[0], c.name).toMatchObject({ status: 'awaiting-input', tokens: '5k' });
      // Taken once: a later record of the same id starts from what it says itself.
      s().remove('n');
      c.arrive(store, rec('n', { status: 'starting' }));
      expect(s().sessions[0]?.status, c.name).toBe('starting');
    }
  });

  it('are held for a bounded number of sessions, the oldest dropped first', () => {
    const store = createSessionStore();
    const s = () => store.getState();
    for (let i = 0; i < 65; i++) s().setStatus(`x${i}`, update('awaiting-input'));
    s().hydrate([
      rec('x0', { status: 'starting', createdAt: 0 }),
      rec('x1', { status: 'starting', createdAt: 1 }),
      rec('x64', { status: 'starting', createdAt: 2 }),
    ]);
    expect(s().sessions.map((r) => r.status)).toEqual(['starting', 'awaiting-input', 'awaiting-input']);
  });
});

describe('skip and the next waiting session', () => {
  it('passes over the waiting main session, then comes round to the oldest skipped', () => {
    const store = storeWith([
      rec('m', { status: 'awaiting-input', createdAt: 1 }),
      rec('x', { status: 'awaiting-input', createdAt: 2 }),
      rec('y', { status: 'awaiting-approval', createdAt: 3 }),
      rec('z', { status: 'running', createdAt: 4 }),
    ]);
    const s = () => store.getState();
    expect(s().pickNextAwaiting()?.id).toBe('y');
    s().skip();
    expect([s().mainId, [...s().skippedIds]]).toEqual(['y', ['m']]);
    s().skip();
    expect([s().mainId, [...s().skippedIds].sort()]).toEqual(['x', ['m', 'y']]);
    s().skip();
    // Everyone waiting was skipped: the oldest skipped comes back.
    expect([s().mainId, [...s().skippedIds].sort()]).toEqual(['m', ['x', 'y']]);
    s().setMain('z');
    const before = s();
    s().skip();
    expect(s()).toBe(before);
  });
});

describe('teams and helpers', () => {
  it('refuses a parent that would make a cycle', () => {
    const store = storeWith([rec('a'), rec('b'), rec('c')]);
    const s = () => store.getState();
    s().setTeamParent('b', 'a');
    s().setTeamParent('c', 'b');
    s().setTeamParent('a', 'c');
    s().setTeamParent('a', 'a');
    expect(s().teamOf).toEqual({ b: 'a', c: 'b' });
    expect(isValidTeamParent({ x: 'y', y: 'x' }, 'q', 'x')).toBe(false);
  });

  it('gives the same team colour everywhere, wrapping the hash at 32 bits', () => {
    expect(teamColor('abc')).toBe('hsl(150 70% 62%)');
    expect(teamColor('3f2a9c1e-7b4d-4e8a-9f00-123456789abc')).toBe('hsl(240 70% 62%)');
  });

  it('summarises a team by its non-zero parts', () => {
    const cases: Array<[SessionStatus[], string]> = [
      [['running', 'starting', 'awaiting-input'], '子3 · 作業中2 / 待ち1'],
      [['awaiting-approval', 'exited', 'error'], '子3 · 承認待ち1 / 終了2'],
    ];
    for (const [statuses, want] of cases) {
      expect(teamSummary(statusCounts(statuses.map((st, i) => rec(`r${i}`, { status: st }))))).toBe(want);
    }
    expect(teamSummary({ total: 2, working: 0, waiting: 0, needsAttention: 0, done: 0 })).toBe('子2');
  });
});
