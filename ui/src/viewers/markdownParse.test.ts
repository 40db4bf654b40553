// @vitest-environment node
import type { Root } from 'hast';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PARSE_DEADLINE_MS, ParseQueue, type WorkerLike } from './markdownParse';

// Workers that answer only when the test says so, and record what they were asked.
function workers() {
  const made: Array<WorkerLike & { asked: string[]; ended: boolean; answer: (tree?: Root) => void }> = [];
  const spawn = () => {
    const pending: number[] = [];
    const w = {
      asked: [] as string[],
      ended: false,
      onmessage: null as WorkerLike['onmessage'],
      onerror: null as WorkerLike['onerror'],
      postMessage(m: { id: number; text: string }) {
        w.asked.push(m.text);
        pending.push(m.id);
      },
      terminate() {
        w.ended = true;
      },
      answer(tree: Root = { type: 'root', children: [] }) {
        w.onmessage?.({ data: { id: pending.shift()!, tree } });
      },
    };
    made.push(w);
    return w;
  };
  return { made, spawn };
}

afterEach(() => vi.useRealTimers());

describe('parsing pieces off the page', () => {
  it('asks one piece at a time, the most wanted first, and keeps the trees', () => {
    const { made, spawn } = workers();
    const q = new ParseQueue(spawn);
    const heard = vi.fn();
    q.subscribe(heard);
    q.want(['a', 'b', 'c'], '/d');
    expect(made[0]!.asked).toEqual(['a']);
    made[0]!.answer();
    expect(q.get('a', '/d')).toEqual({ tree: { type: 'root', children: [] }, size: 0 });
    expect(heard).toHaveBeenCalledTimes(1);
    // Scrolled on: b, still being parsed, is done; c is no longer wanted.
    q.want(['d', 'a'], '/d');
    made[0]!.answer();
    made[0]!.answer();
    expect(made[0]!.asked).toEqual(['a', 'b', 'd']);
    expect(q.get('c', '/d')).toBeUndefined();
    // The same text in another folder has addresses of its own.
    q.want(['a'], '/e');
    expect(made[0]!.asked).toEqual(['a', 'b', 'd', 'a']);
  });

  it('gives up a piece the parser has not finished by the deadline and goes on in a new worker', () => {
    vi.useFakeTimers();
    const { made, spawn } = workers();
    const q = new ParseQueue(spawn);
    q.want(['slow', 'next'], '/d');
    vi.advanceTimersByTime(PARSE_DEADLINE_MS - 1);
    expect(q.get('slow', '/d')).toBeUndefined();
    vi.advanceTimersByTime(1);
    expect(q.get('slow', '/d')).toEqual({ failed: 'deadline' });
    expect(made[0]!.ended).toBe(true);
    expect(made[1]!.asked).toEqual(['next']);
    // A late answer of the old worker is not taken for the new one's.
    made[0]!.answer();
    expect(q.get('next', '/d')).toBeUndefined();
    made[1]!.answer();
    expect(q.get('next', '/d')).toHaveProperty('tree');
    q.close();
    expect(made[1]!.ended).toBe(true);
  });

  it('cuts a document in the worker before it parses any more pieces', async () => {
    const { made, spawn } = workers();
    const q = new ParseQueue(spawn);
    q.want(['a', 'b'], '/d');
    const pieces = q.split('long text');
    made[0]!.answer();
    expect(made[0]!.asked).toEqual(['a', 'long text']);
    made[0]!.onmessage?.({ data: { id: 2, pieces: [{ kind: 'plain', text: 'long text', line: 1 }] } });
    expect(await pieces).toEqual([{ kind: 'plain', text: 'long text', line: 1 }]);
    expect(made[0]!.asked).toEqual(['a', 'long text', 'b']);
  });

  it('shows every piece as text when the worker cannot run', () => {
    const q = new ParseQueue(() => {
      throw new Error('no workers here');
    });
    q.want(['a', 'b'], '/d');
    expect([q.get('a', '/d'), q.get('b', '/d')]).toEqual([{ failed: 'no worker' }, { failed: 'no worker' }]);
  });
});
