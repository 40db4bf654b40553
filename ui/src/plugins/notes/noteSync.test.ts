import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NoteSync, type NoteSnapshot } from './noteSync';

const NOTE = '/w/notes/n1.md';
const HISTORY = '/w/.history/n1.jsonl';

function setup(files: Record<string, string>, failing: Record<string, string> = {}) {
  const writes: Array<[string, string]> = [];
  const snaps: NoteSnapshot[] = [];
  const io = {
    write: async (p: string, t: string) => {
      writes.push([p, t]);
      files[p] = t;
    },
  };
  const deps = {
    read: async (p: string) => {
      if (failing[p]) throw new Error(failing[p]);
      if (!(p in files)) throw new Error('No such file or directory (os error 2)');
      return files[p]!;
    },
    write: (p: string, t: string) => io.write(p, t),
    createDir: async () => undefined,
    now: () => Date.now(),
    setTimer: (fn: () => void, ms: number) => setTimeout(fn, ms),
    clearTimer: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
  };
  const sync = new NoteSync(deps, '/w', 'n1', NOTE, 700, (s) => snaps.push(s));
  const history = () =>
    (files[HISTORY] ?? '')
      .split('\n')
      .filter(Boolean)
      .map((l) => (JSON.parse(l) as { md: string }).md);
  return { sync, files, writes, snaps, history, failing, io };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-12-16T12:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('NoteSync', () => {
  it('writes an empty new note and its history once, 700 ms after the last edit', async () => {
    const t = setup({});
    await t.sync.poll();
    expect(t.sync.snapshot).toMatchObject({ text: '', error: null });
    t.sync.edit('a');
    await vi.advanceTimersByTimeAsync(500);
    t.sync.edit('ab');
    await vi.advanceTimersByTimeAsync(699);
    expect(t.writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.writes).toEqual([
      [NOTE, 'ab'],
      [HISTORY, expect.stringContaining('"md":"ab"')],
    ]);
    // The same text again adds no history entry.
    t.sync.edit('ab');
    await vi.advanceTimersByTimeAsync(700);
    expect(t.history()).toEqual(['ab']);
  });

  it('takes the file text another writer left while nothing waits to be saved', async () => {
    const t = setup({ [NOTE]: 'mine' });
    await t.sync.poll();
    const loads = t.sync.snapshot.loads;
    await t.sync.poll();
    expect(t.sync.snapshot.loads).toBe(loads); // unchanged file: the editor is left alone
    t.files[NOTE] = 'agent';
    await t.sync.poll();
    expect(t.sync.snapshot).toMatchObject({ text: 'agent', loads: loads + 1 });
    // Our own save is not taken for an outside change.
    t.sync.edit('agent+me');
    await vi.advanceTimersByTimeAsync(700);
    await t.sync.poll();
    expect(t.sync.snapshot.loads).toBe(loads + 1);
  });

  it('keeps the disk version in the history before saving over a file changed meanwhile', async () => {
    const t = setup({ [NOTE]: 'v1' });
    await t.sync.poll();
    t.sync.edit('v1 user');
    t.files[NOTE] = 'v1 agent';
    await t.sync.poll(); // an edit waits: the poll leaves the editor's text alone
    expect(t.sync.snapshot.text).toBe('v1');
    await vi.advanceTimersByTimeAsync(700);
    expect(t.files[NOTE]).toBe('v1 user');
    expect(t.history()).toEqual(['v1 agent', 'v1 user']);
  });

  it('never writes a note that exists but cannot be read, and recovers once it reads', async () => {
    const t = setup({ [NOTE]: 'secret' }, { [NOTE]: 'Permission denied (os error 13)' });
    await t.sync.poll();
    expect(t.sync.snapshot.error).toBe('Permission denied (os error 13)');
    t.sync.edit('x');
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.writes).toEqual([]);
    delete t.failing[NOTE];
    await t.sync.poll();
    expect(t.sync.snapshot).toMatchObject({ text: 'secret', error: null });
  });

  it('drops a save when the file turns unreadable before it', async () => {
    const t = setup({ [NOTE]: 'v1' });
    await t.sync.poll();
    t.sync.edit('v2');
    t.failing[NOTE] = 'Input/output error (os error 5)';
    await vi.advanceTimersByTimeAsync(700);
    expect(t.writes).toEqual([]);
    expect(t.sync.snapshot.error).toContain('os error 5');
  });

  it('asks a reader of the text once per pause, and keeps an edit made while saving', async () => {
    const t = setup({ [NOTE]: '' });
    await t.sync.poll();
    let doc = 'a';
    let reads = 0;
    const reader = () => (reads++, doc);
    for (const d of ['a', 'ab', 'abc']) {
      doc = d;
      t.sync.edit(reader);
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(700);
    expect([reads, t.files[NOTE]]).toEqual([1, 'abc']);
    // A key pressed while the write is under way is saved by its own pause.
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    t.io.write = async (p, text) => {
      await gate;
      t.files[p] = text;
    };
    doc = 'abcd';
    t.sync.edit(reader);
    await vi.advanceTimersByTimeAsync(700);
    doc = 'abcde';
    t.sync.edit(reader);
    release();
    await vi.advanceTimersByTimeAsync(700);
    expect(t.files[NOTE]).toBe('abcde');
  });

  it('writes a waiting text when the page goes away, and a restored version at once', async () => {
    const t = setup({ [NOTE]: 'v1' });
    await t.sync.poll();
    t.sync.edit('v2');
    t.sync.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.files[NOTE]).toBe('v2');

    const r = setup({ [NOTE]: 'now' });
    await r.sync.poll();
    await r.sync.restoreNow('older');
    expect(r.files[NOTE]).toBe('older');
    expect(r.sync.snapshot.text).toBe('older');
    expect(r.history()).toEqual(['older']);
  });
});
