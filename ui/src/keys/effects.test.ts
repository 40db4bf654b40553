import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createSessionStore, type SessionRecord } from '../store';
import { runKeyAction, type KeyEffects } from './effects';
import type { KeyAction } from './decide';
import { tileMoveTarget } from './navigation';
import { sessionRecord } from '../common/sessionFixture';

const rec = (id: string, createdAt: number, extra: Partial<SessionRecord> = {}) => sessionRecord(id, { createdAt, ...extra });

function setup(records: SessionRecord[], state: Record<string, unknown> = {}) {
  const store = createSessionStore(() => 1000);
  store.setState({ sessions: records, mainId: records[0]?.id ?? null, focusedId: null, ...state });
  const calls: string[] = [];
  const fx: KeyEffects = {
    state: store.getState,
    fontSize: (w) => calls.push(`font ${w}`),
    focusTerminal: (id) => calls.push(`focus ${id}`),
    scrollTerminal: (id, a, u) => calls.push(`scroll ${id} ${a} ${u}`),
    snap: (m) => calls.push(`snap ${m}`),
    startSession: () => calls.push('start'),
    openNewSessionPicker: () => calls.push('picker'),
    openDuplicateChoice: () => calls.push('dup-choice'),
    duplicateMainSession: () => calls.push('dup'),
    closeSession: (id) => calls.push(`close ${id}`),
    toggleShellPane: () => calls.push('shell'),
    writeResume: (id) => calls.push(`resume ${id}`),
    track: (e, p) => calls.push(`track ${e} ${String(p.control ?? p.mode)}`),
    dispatch: (e) => calls.push(`event ${e.type} ${JSON.stringify((e as CustomEvent).detail)}`),
    blur: () => calls.push('blur'),
  };
  const run = (a: KeyAction) => runKeyAction(a, fx);
  const table = (name: Extract<KeyAction, { type: 'table' }>['name']) => run({ type: 'table', name });
  return { store, calls, run, table };
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});

describe('main cycle', () => {
  it('cycles among ordinary sessions by age, leaving stayed, pinned and team children out', () => {
    const { store, table, calls } = setup([rec('a', 1), rec('b', 2), rec('c', 3), rec('s', 4), rec('p', 5), rec('kid', 6)], {
      stayIds: new Set(['s']),
      stayOrder: ['s'],
      pinnedIds: ['p'],
      teamOf: { kid: 'a' },
    });
    const seen: Array<string | null> = [];
    for (let i = 0; i < 4; i++) {
      table('next');
      seen.push(store.getState().mainId);
    }
    expect(seen).toEqual(['b', 'c', 'a', 'b']);
    table('prev');
    expect(store.getState().mainId).toBe('a');
    expect(calls).toContain('focus b');
    expect(calls).toContain('track ui_action next');
  });

  it('from a stayed main, moves to the one after it by age among the others, wrapping', () => {
    const { store, table } = setup([rec('a', 1), rec('b', 2), rec('s', 3), rec('c', 4)], { mainId: 's', stayIds: new Set(['s']), stayOrder: ['s'] });
    table('next');
    expect(store.getState().mainId).toBe('c');
    store.setState({ mainId: 'c' });
    table('next');
    expect(store.getState().mainId).toBe('a');
  });

  it('does nothing with fewer than two candidates', () => {
    const { store, table } = setup([rec('a', 1), rec('b', 2)], { pinnedIds: ['b'] });
    table('next');
    expect(store.getState().mainId).toBe('a');
  });
});

describe('focus cycle and tile moves', () => {
  it('swaps a pinned session into main and back', () => {
    const { store, run } = setup([rec('m', 1), rec('p', 2)], { pinnedIds: ['p'] });
    run({ type: 'focus-cycle', dir: 1 });
    expect(store.getState()).toMatchObject({ mainId: 'p', pinnedIds: ['m'], focusedId: 'p' });
    run({ type: 'focus-cycle', dir: 1 });
    expect(store.getState()).toMatchObject({ mainId: 'm', pinnedIds: ['p'] });
  });

  it('without pins focuses the main session', () => {
    const { store, run, calls } = setup([rec('m', 1), rec('x', 2)]);
    run({ type: 'focus-cycle', dir: -1 });
    expect(store.getState().focusedId).toBe('m');
    expect(calls).toContain('focus m');
  });

  it('moves through the grid of ceil(√n) columns and stops at its edges', () => {
    const ids = ['a', 'b', 'c', 'd', 'e'];
    const s = { sessions: ids.map((id, i) => rec(id, i)), mainId: 'a', pinnedIds: [], stayIds: new Set<string>(), teamOf: {} };
    const moves: Array<[string | null, 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown', string | null]> = [
      [null, 'ArrowRight', 'a'],
      ['a', 'ArrowRight', 'b'],
      ['c', 'ArrowRight', null],
      ['a', 'ArrowLeft', null],
      ['a', 'ArrowDown', 'd'],
      ['c', 'ArrowDown', null],
      ['e', 'ArrowUp', 'b'],
      ['b', 'ArrowUp', null],
    ];
    for (const [from, arrow, to] of moves) expect(tileMoveTarget({ ...s, focusedId: from }, arrow), `${from} ${arrow}`).toBe(to);
  });
});

describe('session keys', () => {
  it('stays the main session and passes main, with the focus, to the first free session', () => {
    const { store, table } = setup([rec('a', 1), rec('b', 2), rec('c', 3)], { focusedId: 'a', pinnedIds: ['b'] });
    table('stay');
    expect(store.getState()).toMatchObject({ mainId: 'c', focusedId: 'c', stayOrder: ['a'] });
    // The next press acts on the new main session.
    table('stay');
    expect(store.getState().stayOrder).toEqual(['a', 'c']);
    // Releasing a stayed session that is not main leaves main where it is.
    store.setState({ focusedId: 'a' });
    table('stay');
    expect(store.getState()).toMatchObject({ mainId: 'c', stayOrder: ['c'] });
  });

  it('acts on the focused session, else main, and does nothing without either', () => {
    const { table, calls, store } = setup([rec('a', 1), rec('b', 2)], { focusedId: 'b' });
    table('kill');
    table('resume');
    table('pin');
    expect(calls).toEqual(expect.arrayContaining(['close b', 'resume b']));
    expect(store.getState().pinnedIds).toEqual(['b']);
    store.setState({ focusedId: 'gone', mainId: null });
    calls.length = 0;
    table('kill');
    table('resume');
    expect(calls.filter((c) => !c.startsWith('track'))).toEqual([]);
  });

  it('opens the picker once sessions exist, else starts with the folder dialog', () => {
    const empty = setup([]);
    empty.table('new');
    expect(empty.calls).toContain('start');
    const some = setup([rec('a', 1)]);
    some.table('new');
    expect(some.calls).toContain('picker');
  });

  it('toggles the switches of the store', () => {
    const { store, table, calls } = setup([rec('a', 1)]);
    const before = store.getState();
    table('follow');
    table('rail');
    table('filetree');
    table('tile');
    table('drawer');
    expect(store.getState()).toMatchObject({
      followMode: !before.followMode,
      railOpen: !before.railOpen,
      fileTreeOpen: !before.fileTreeOpen,
      viewMode: 'tile',
      drawerMode: 'shortcuts',
    });
    table('drawer');
    expect(store.getState().drawerMode).toBeNull();
    expect(calls).toContain('track mode_changed follow');
  });

  it('skips a waiting main session to the next one waiting', () => {
    const { store, table } = setup([rec('a', 1, { status: 'awaiting-input' }), rec('b', 2, { status: 'awaiting-input' })]);
    table('skip');
    expect(store.getState().mainId).toBe('b');
    expect(store.getState().skippedIds.has('a')).toBe(true);
  });

  it('offers the agent choice only with a main session; dispatches tab and office events', () => {
    const none = setup([]);
    none.run({ type: 'dup-choose' });
    expect(none.calls).toEqual([]);
    const one = setup([rec('a', 1)]);
    one.run({ type: 'dup-choose' });
    one.run({ type: 'cycle-tab', dir: -1 });
    one.run({ type: 'office-navigate', key: 'ArrowUp' });
    one.run({ type: 'scroll', amount: 1, unit: 'page' });
    expect(one.calls).toEqual(['dup-choice', 'event korvane:cycle-tab {"dir":-1}', 'event korvane:office-navigate {"key":"ArrowUp"}', 'scroll a 1 page']);
  });
});
