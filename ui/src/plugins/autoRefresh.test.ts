import { describe, expect, it, vi } from 'vitest';
import {
  chooseInterval,
  countdownText,
  readInterval,
  readNextRefresh,
  schedulerMemory,
  schedulerPass,
  startAutoRefresh,
  AUTO_REFRESH_PROMPT,
  type RefreshStorage,
  type SchedulerSession,
} from './autoRefresh';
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
  // A clock and a typist of our own: each prompt is typed when the test says so.
  function rig() {
    const storage = mem();
    let now = 0;
    const typed: string[] = [];
    const pending: Array<(ok: boolean) => void> = [];
    let answer: boolean | null = true;
    const memory = schedulerMemory();
    const deps = {
      storage,
      now: () => now,
      pluginIdOf: pluginIdOfPath,
      promptOf: () => undefined,
      type: (id: string, t: string) => {
        typed.push(`${id}:${t.split('\n')[0]}`);
        return answer === null ? new Promise<boolean>((resolve) => pending.push(resolve)) : Promise.resolve(answer);
      },
    };
    const pass = async (sessions: SchedulerSession[]) => {
      schedulerPass(deps, sessions, memory);
      await Promise.resolve();
      await Promise.resolve();
    };
    return {
      storage,
      typed,
      pass,
      pending,
      deps,
      memory,
      at: (t: number) => void (now = t),
      answerWith: (a: boolean | null) => void (answer = a),
      due: () => readNextRefresh(storage, 'slack'),
    };
  }
  const ws = '/h/korvane/plugins/slack';
  const idle = [{ id: 's1', cwd: ws, status: 'awaiting-input' }];
  const busy = [{ id: 's1', cwd: ws, status: 'running' }];

  it('prompts an idle session once when due, then one interval after the prompt', async () => {
    const r = rig();
    chooseInterval(r.storage, 'slack', 60_000, 0);
    r.at(30_000);
    await r.pass(idle);
    expect(r.typed).toEqual([]);
    r.at(60_000);
    await r.pass(idle);
    r.at(63_000);
    await r.pass(idle);
    r.at(90_000);
    await r.pass(idle);
    expect(r.typed).toEqual([`s1:${AUTO_REFRESH_PROMPT}`]);
    expect(r.due()).toBe(120_000);
    r.at(120_000);
    await r.pass(idle);
    expect(r.typed).toHaveLength(2);
  });

  it('moves the due time only once the prompt went out, and tries again when it did not', async () => {
    const r = rig();
    chooseInterval(r.storage, 'slack', 300_000, 0);
    r.storage.setItem('korvane.plugin.nextRefresh.slack.v1', '4000');
    r.answerWith(null);
    r.at(4_000);
    await r.pass(idle);
    expect(r.typed).toHaveLength(1);
    // While it is being typed the countdown says "soon" and nothing else is typed.
    for (const t of [7_000, 10_000, 25_000, 40_000]) {
      r.at(t);
      await r.pass(idle);
      expect([r.typed.length, r.due(), countdownText(r.due(), t)], String(t)).toEqual([1, 4_000, 'まもなく更新']);
    }
    r.at(41_000);
    r.pending.shift()!(false);
    await r.pass([]);
    expect(r.due()).toBe(4_000);
    r.answerWith(true);
    r.at(43_000);
    await r.pass(idle);
    expect([r.typed.length, r.due()]).toEqual([2, 343_000]);
  });

  it('lets a run of its own prompt set the next due time, and no other run', async () => {
    const r = rig();
    chooseInterval(r.storage, 'slack', 60_000, 0);
    // A run nobody asked the scheduler for (the screen flickered busy) moves nothing.
    r.at(50_000);
    await r.pass(busy);
    r.at(53_000);
    await r.pass(idle);
    expect([r.typed, r.due()]).toEqual([[], 60_000]);
    // Running at the due time: prompted as soon as it is idle again.
    r.at(60_000);
    await r.pass(busy);
    r.at(63_000);
    await r.pass(idle);
    expect([r.typed.length, r.due()]).toEqual([0, 60_000]);
    r.at(66_000);
    await r.pass(idle);
    expect([r.typed.length, r.due()]).toEqual([1, 126_000]);
    // The run the prompt started counts the interval from its end.
    r.at(69_000);
    await r.pass(busy);
    r.at(80_000);
    await r.pass(idle);
    expect(r.due()).toBe(140_000);
  });

  it('prompts one session of a plugin at a due time, and none of a plugin whose interval changed meanwhile', async () => {
    const r = rig();
    chooseInterval(r.storage, 'slack', 60_000, 0);
    r.answerWith(null);
    r.at(60_000);
    await r.pass([...idle, { id: 's2', cwd: ws, status: 'awaiting-input' }]);
    expect(r.typed).toEqual([`s1:${AUTO_REFRESH_PROMPT}`]);
    chooseInterval(r.storage, 'slack', 300_000, 61_000);
    r.pending.shift()!(true);
    await r.pass([]);
    expect(r.due()).toBe(361_000);
  });

  it('ignores child sessions, plain folders and plugins with no interval', async () => {
    const r = rig();
    chooseInterval(r.storage, 'slack', 60_000, 0);
    r.at(1e9);
    await r.pass([
      { id: 'c', cwd: ws, status: 'awaiting-input', parentId: 'p' },
      { id: 'w', cwd: '/h/work', status: 'awaiting-input' },
      { id: 'n', cwd: '/h/korvane/plugins/notes', status: 'awaiting-input' },
    ]);
    expect(r.typed).toEqual([]);
  });
});

describe('the scheduler on the page clock', () => {
  it('types the refresh prompt once when the due time passes, first pass after 1.5 s, then every 3 s', async () => {
    vi.useFakeTimers();
    try {
      const storage = mem();
      chooseInterval(storage, 'gmail', 300_000, Date.now());
      storage.setItem('korvane.plugin.nextRefresh.gmail.v1', String(Date.now() + 4_000));
      const typed: number[] = [];
      const stop = startAutoRefresh(
        { storage, now: Date.now, pluginIdOf: pluginIdOfPath, promptOf: () => 'gmail を更新', type: () => (typed.push(Date.now()), Promise.resolve(true)) },
        () => [{ id: 'g', cwd: '/h/korvane/plugins/gmail', status: 'awaiting-input' }],
      );
      const start = Date.now();
      await vi.advanceTimersByTimeAsync(3_000);
      expect(typed).toEqual([]);
      await vi.advanceTimersByTimeAsync(39_000);
      expect(typed.map((t) => t - start)).toEqual([4_500]);
      expect(readNextRefresh(storage, 'gmail')).toBe(start + 4_500 + 300_000);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
