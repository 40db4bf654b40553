import { beforeEach, describe, expect, it } from 'vitest';
import { createSessionStore, statusCounts, teamChildren, teamSummary, type SessionRecord } from '../store';
import { FollowController, applyAutoTile } from './follow';
import { sessionRecord } from '../common/sessionFixture';

function rec(id: string, createdAt: number, status: SessionRecord['status'] = 'running', extra: Partial<SessionRecord> = {}): SessionRecord {
  return sessionRecord(id, { label: `L-${id}`, status, createdAt, ...extra });
}

function setup(records: SessionRecord[], delay = 2000, state: Record<string, unknown> = {}) {
  const store = createSessionStore(() => 1);
  store.setState({ sessions: records, mainId: records[0]?.id ?? null, followMode: true, ...state });
  const timers: Array<{ fn: () => void; ms: number; cleared: boolean }> = [];
  const events: Array<[string, unknown]> = [];
  const follow = new FollowController({
    state: store.getState,
    delayMs: () => delay,
    setTimer: (fn, ms) => {
      const t = { fn, ms, cleared: false };
      timers.push(t);
      return t;
    },
    clearTimer: (h) => void ((h as { cleared: boolean }).cleared = true),
    track: (e, p) => events.push([e, p]),
  });
  const fire = () => timers.filter((t) => !t.cleared).forEach((t) => t.fn());
  const setStatus = (id: string, status: SessionRecord['status']) => store.getState().setStatus(id, { status, exitCode: null });
  return { store, follow, timers, events, fire, setStatus };
}

beforeEach(() => localStorage.clear());

describe('follow on an instruction', () => {
  it('counts down to the next waiting session, approval before input, then switches', () => {
    const { store, follow, timers, fire, events } = setup([rec('m', 0, 'awaiting-input'), rec('old', 1, 'awaiting-input'), rec('new', 2, 'awaiting-approval')]);
    follow.onLine('m', 'fix the test');
    expect(follow.countdown).toEqual({ id: 'new', label: 'L-new', from: 'm', delay: 2000 });
    expect(timers[0]?.ms).toBe(2000);
    fire();
    expect(store.getState().mainId).toBe('new');
    expect(follow.countdown).toBeNull();
    expect(events).toEqual([['follow_switched', { delay_ms: 2000 }]]);
  });

  it('switches at once without a countdown or an event when the delay is 0', () => {
    const { store, follow, timers, events } = setup([rec('m', 0), rec('w', 1, 'awaiting-input')], 0);
    follow.onLine('m', 'go');
    expect(store.getState().mainId).toBe('w');
    expect(timers).toEqual([]);
    expect(events).toEqual([]);
  });

  it('switches nothing for a blank line, a line outside main, with follow off, or with nobody eligible', () => {
    const records = [
      rec('m', 0),
      rec('p', 1, 'awaiting-input'),
      rec('s', 2, 'awaiting-input'),
      rec('k', 3, 'awaiting-input'),
      rec('sh', 4, 'awaiting-input', { parentId: 'm' }),
    ];
    const eligibleNone = { pinnedIds: ['p'], stayIds: new Set(['s']), skippedIds: new Set(['k']) };
    const lines: Array<[string, string, Record<string, unknown>]> = [
      ['m', '   ', {}],
      ['p', 'hello', {}],
      ['m', 'hello', { followMode: false }],
      ['m', 'hello', eligibleNone],
    ];
    for (const [id, line, state] of lines) {
      const { store, follow, timers } = setup(records, 2000, state);
      follow.onLine(id, line);
      expect(follow.countdown, `${id} ${JSON.stringify(line)} ${JSON.stringify(state)}`).toBeNull();
      expect(timers).toEqual([]);
      expect(store.getState().mainId).toBe('m');
    }
  });

  it('does not switch when main moved, or the target stopped waiting, before the timer', () => {
    const moved = setup([rec('m', 0), rec('w', 1, 'awaiting-input'), rec('x', 2)]);
    moved.follow.onLine('m', 'go');
    moved.store.getState().setMain('x');
    moved.follow.check();
    expect(moved.follow.countdown).toBeNull();
    moved.fire();
    expect(moved.store.getState().mainId).toBe('x');

    const answered = setup([rec('m', 0), rec('w', 1, 'awaiting-input')]);
    answered.follow.onLine('m', 'go');
    answered.setStatus('w', 'running');
    answered.fire();
    expect(answered.store.getState().mainId).toBe('m');
    expect(answered.events).toEqual([]);
  });

  it('is cancelled by follow mode going off and replaced by a new instruction', () => {
    const off = setup([rec('m', 0), rec('w', 1, 'awaiting-input')]);
    off.follow.onLine('m', 'go');
    off.store.getState().setFollowMode(false);
    off.follow.check();
    expect(off.follow.countdown).toBeNull();
    expect(off.timers[0]?.cleared).toBe(true);

    const again = setup([rec('m', 0), rec('w', 1, 'awaiting-input')]);
    again.follow.onLine('m', 'one');
    again.follow.onLine('m', 'two');
    expect(again.timers.map((t) => t.cleared)).toEqual([true, false]);
  });
});

describe('auto-tile', () => {
  it('tiles when every session turns busy and comes back to the first that waits', () => {
    const { store, setStatus } = setup([rec('a', 0, 'awaiting-input'), rec('b', 1, 'awaiting-input'), rec('c', 2, 'awaiting-input')]);
    let prev = false;
    const step = () => (prev = applyAutoTile(store.getState(), prev));
    step();
    expect(store.getState().viewMode).toBe('main');
    for (const id of ['a', 'b', 'c']) {
      setStatus(id, 'running');
      step();
    }
    expect(store.getState()).toMatchObject({ viewMode: 'tile', autoTiled: true });
    setStatus('b', 'awaiting-input');
    step();
    expect(store.getState()).toMatchObject({ viewMode: 'main', autoTiled: false, mainId: 'b' });
  });

  it('never leaves a tile view the user chose, and follow mode off brings the main view back', () => {
    const user = setup([rec('a', 0), rec('b', 1)]);
    user.store.getState().setViewMode('tile');
    const busy = applyAutoTile(user.store.getState(), false);
    user.setStatus('a', 'awaiting-input');
    expect(applyAutoTile(user.store.getState(), busy)).toBe(false);
    expect(user.store.getState().viewMode).toBe('tile');

    const off = setup([rec('a', 0), rec('b', 1)]);
    applyAutoTile(off.store.getState(), false);
    expect(off.store.getState().autoTiled).toBe(true);
    off.store.getState().setFollowMode(false);
    applyAutoTile(off.store.getState(), true);
    expect(off.store.getState()).toMatchObject({ viewMode: 'main', autoTiled: false });
  });

  it('waits for a team child as for any session, as its parent counts it', () => {
    // An agent's child carries spawnedBy and no parentId: a session of its own, in its parent's team.
    const { store, setStatus } = setup([rec('p', 0), rec('kid', 1, 'awaiting-input', { spawnedBy: 'p' })]);
    store.getState().setTeamParent('kid', 'p');
    const summary = () => teamSummary(statusCounts(teamChildren(store.getState().sessions, store.getState().teamOf).get('p') ?? []));
    let prev = applyAutoTile(store.getState(), false);
    expect([store.getState().viewMode, summary()]).toEqual(['main', '子1 · 待ち1']);
    setStatus('kid', 'running');
    prev = applyAutoTile(store.getState(), prev);
    expect([store.getState().viewMode, summary()]).toEqual(['tile', '子1 · 作業中1']);
    setStatus('kid', 'awaiting-approval');
    applyAutoTile(store.getState(), prev);
    expect([store.getState().viewMode, store.getState().mainId, summary()]).toEqual(['main', 'kid', '子1 · 承認待ち1']);
  });

  it('needs at least two top-level sessions', () => {
    const { store } = setup([rec('a', 0), rec('sh', 1, 'running', { parentId: 'a' })]);
    expect(applyAutoTile(store.getState(), false)).toBe(false);
    expect(store.getState().viewMode).toBe('main');
  });
});
