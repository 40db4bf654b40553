// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  RECENT_FOLDERS_KEY,
  RecentFolders,
  SESSION_HISTORY_KEY,
  SessionHistory,
  groupByFolder,
  relativeTime,
  type HistoryEntry,
  type TextStorage,
} from './history';

function memoryStorage(initial: Record<string, string> = {}): TextStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return { data, getItem: (k) => data[k] ?? null, setItem: (k, v) => void (data[k] = v) };
}

describe('recent folders', () => {
  it('counts repeat uses, labels by folder name and keeps the newest 20', () => {
    const clock = { t: 0 };
    const store = memoryStorage();
    const recent = new RecentFolders(store, () => clock.t);
    const listener = vi.fn();
    recent.subscribe(listener);
    for (let i = 0; i < 25; i++) {
      clock.t = i;
      recent.add(`/w/p${i}/`);
    }
    clock.t = 100;
    recent.add('/w/p24/', 'named');
    const list = recent.list();
    expect(list).toHaveLength(20);
    expect(list[0]).toEqual({ cwd: '/w/p24/', label: 'named', lastUsedAt: 100, count: 2 });
    expect(list[1]?.label).toBe('p23');
    expect(list[19]?.cwd).toBe('/w/p5/');
    expect(listener).toHaveBeenCalledTimes(26);
    recent.remove('/w/p24/');
    expect(recent.list()[0]?.cwd).toBe('/w/p23/');
  });

  it('drops malformed entries and reads bad text as empty', () => {
    const good = { cwd: '/a', label: 'a', lastUsedAt: 5, count: 2 };
    const store = memoryStorage({ [RECENT_FOLDERS_KEY]: JSON.stringify([good, { cwd: 3, lastUsedAt: 1 }, { cwd: '/b', lastUsedAt: '1' }]) });
    expect(new RecentFolders(store).list()).toEqual([good]);
    expect(new RecentFolders(memoryStorage({ [RECENT_FOLDERS_KEY]: '{nope' })).list()).toEqual([]);
  });

  it('ignores a storage that refuses writes', () => {
    const storage: TextStorage = {
      getItem: () => null,
      setItem: () => {
        throw new Error('quota');
      },
    };
    expect(() => new RecentFolders(storage).add('/a')).not.toThrow();
  });
});

describe('session history', () => {
  const entry = (id: string, cwd: string, startedAt: number, label = id): HistoryEntry => ({ id, cwd, label, agent: 'claude', startedAt });

  it('puts new entries first, replaces the same id and keeps 30', () => {
    const store = memoryStorage({
      [SESSION_HISTORY_KEY]: JSON.stringify([
        { id: 1, cwd: '/x' },
        { id: 'ok', cwd: '/x' },
      ]),
    });
    const history = new SessionHistory(store);
    expect(history.list().map((e) => e.id)).toEqual(['ok']);
    for (let i = 0; i < 35; i++) history.add(entry(`s${i}`, '/w', i));
    history.add(entry('s30', '/w', 99));
    const list = history.list();
    expect(list).toHaveLength(30);
    expect(list[0]).toMatchObject({ id: 's30', startedAt: 99 });
    expect(list.filter((e) => e.id === 's30')).toHaveLength(1);
  });

  it('groups by folder with the newest start naming the group', () => {
    const groups = groupByFolder([entry('a', '/one', 5, 'old'), entry('b', '/two', 7), entry('c', '/one', 9, 'new')]);
    expect(groups.map((g) => [g.cwd, g.label, g.lastAt, g.sessions.length])).toEqual([
      ['/one', 'new', 9, 2],
      ['/two', 'b', 7, 1],
    ]);
  });
});

describe('relative time', () => {
  const sec = 1000,
    min = 60 * sec,
    hour = 60 * min,
    day = 24 * hour;
  it.each([
    [-5 * sec, 'たった今'],
    [59 * sec, 'たった今'],
    [5 * min, '5分前'],
    [3 * hour, '3時間前'],
    [36 * hour, '昨日'],
    [3 * day, '3日前'],
    [8 * day, '1週間前'],
    [34 * day, '4週間前'],
    [40 * day, '1ヶ月前'],
  ])('%i ms ago reads %s', (ago, text) => {
    expect(relativeTime(1_000_000_000_000 - ago, 1_000_000_000_000)).toBe(text);
  });
});
