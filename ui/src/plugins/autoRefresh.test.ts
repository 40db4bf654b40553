import { describe, expect, it } from 'vitest';
import { chooseInterval, countdownText, readInterval, readNextRefresh, schedulerPass, AUTO_REFRESH_PROMPT, type RefreshStorage, type SchedulerSession } from './autoRefresh';
import { pluginIdOfPath } from './catalog';

function mem(): RefreshStorage & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => void map.set(k, v), removeItem: (k) => void map.delete(k) };
}

describe('intervals and countdown', () => {
  it('stores a chosen interval with its due time, and off removes both', () => {
    const s = mem();
    chooseInterval(s, 'slack', 300_000, 1000);
    expect([readInterval(s, 'slack'), readNextRefresh(s, 'slack')]).toEqual([300_000, 301_000]);
    chooseInterval(s, 'slack', 0, 2000);
    expect(s.map.size).toBe(0);
    s.setItem('korvane.plugin.refresh.slack.v1', '-5');
    expect(readInterval(s, 'slack')).toBeNull();
  });
  it.each([
    [null, null],
    [0, 'まもなく更新'],
    [-5, 'まもなく更新'],
    [1, '次回更新まで 1秒'],
    [59_001, '次回更新まで 60秒'],
    [60_000, '次回更新まで 1分'],
    [300_000, '次回更新まで 5分'],
  ])('%s ms left reads %s', (left, text) => expect(countdownText(left === null ? null : 10_000 + left, 10_000)).toBe(text));
});

describe('scheduler', () => {
  function rig() {
    const storage = mem();
    let now = 0;
    const typed: string[] = [];
    const memory = new Map();
    const pass = (sessions: SchedulerSession[]) =>
      schedulerPass({ storage, now: () => now, pluginIdOf: pluginIdOfPath, promptOf: () => undefined, type: (id, t) => void typed.push(`${id}:${t.split('\n')[0]}`) }, sessions, memory);
    return { storage, typed, pass, at: (t: number) => void (now = t) };
  }
  const ws = '/h/korvane/plugins/slack';

  it('prompts an idle session once when due, then one interval later', () => {
    const r = rig();
    chooseInterval(r.storage, 'slack', 60_000, 0);
    const idle = [{ id: 's1', cwd: ws, status: 'awaiting-input' }];
    r.at(30_000);
    r.pass(idle);
    expect(r.typed).toEqual([]);
    r.at(60_000);
    r.pass(idle);
    r.at(90_000);
    r.pass(idle);
    expect(r.typed).toEqual([`s1:${AUTO_REFRESH_PROMPT}`]);
    expect(readNextRefresh(r.storage, 'slack')).toBe(120_000);
    r.at(120_000);
    r.pass(idle);
    expect(r.typed).toHaveLength(2);
  });

  it('never prompts a running session and counts the interval from the end of its run', () => {
    const r = rig();
    chooseInterval(r.storage, 'slack', 60_000, 0);
    r.at(100_000);
    r.pass([{ id: 's1', cwd: ws, status: 'running' }]);
    r.at(110_000);
    r.pass([{ id: 's1', cwd: ws, status: 'awaiting-input' }]);
    expect(r.typed).toEqual([]);
    expect(readNextRefresh(r.storage, 'slack')).toBe(170_000);
  });

  it('ignores child sessions, plain folders and plugins with no interval', () => {
    const r = rig();
    chooseInterval(r.storage, 'slack', 60_000, 0);
    r.at(1e9);
    r.pass([
      { id: 'c', cwd: ws, status: 'awaiting-input', parentId: 'p' },
      { id: 'w', cwd: '/h/work', status: 'awaiting-input' },
      { id: 'n', cwd: '/h/korvane/plugins/notes', status: 'awaiting-input' },
    ]);
    expect(r.typed).toEqual([]);
  });
});
