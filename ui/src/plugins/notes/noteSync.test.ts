// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NoteEdit } from '../../ipc';
import { partChanges, type SavedPart } from './noteParts';
import { NoteSync, type NoteDraft, type NoteSnapshot } from './noteSync';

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

/// A back end that saves notes as the application's does: ranges against the version a digest
/// names, or whole texts that keep another writer's version in the history first.
function withBackEnd(files: Record<string, string>, failing: Record<string, string> = {}) {
  const t = setup(files, failing);
  const enc = new TextEncoder();
  const digestOf = (text: string) => `d${text.length}:${text}`;
  const calls: Array<{ edits?: NoteEdit[]; contents?: string }> = [];
  const recorded: string[] = [];
  let reads = 0;
  const deps = (t.sync as unknown as { deps: Record<string, unknown> }).deps;
  const read = deps.read as (p: string) => Promise<string>;
  deps.read = (p: string) => (reads++, read(p));
  deps.digest = async (p: string) => digestOf(await read(p));
  deps.saveNote = async ({ path, expect, edits, contents }: { path: string; expect: string | null; edits?: NoteEdit[]; contents?: string }) => {
    calls.push(edits ? { edits } : { contents });
    if (failing[path]) return { unreadable: failing[path] };
    const cur = files[path];
    let text: string;
    if (edits) {
      if (cur === undefined || digestOf(cur) !== expect) return { changed: true as const };
      const bytes = enc.encode(cur);
      let out = '';
      let at = 0;
      for (const e of edits) {
        out += new TextDecoder().decode(bytes.subarray(at, e.from)) + e.text;
        at = e.to;
      }
      text = out + new TextDecoder().decode(bytes.subarray(at));
    } else {
      text = contents!;
      if (cur !== undefined && digestOf(cur) !== expect && cur !== text) recorded.push(cur);
    }
    files[path] = text;
    recorded.push(text);
    return { digest: digestOf(text) };
  };
  // The editor's draft: its parts, as the rich-text editor keeps them.
  const editor = (texts: string[]) => {
    const parts: SavedPart[] = texts.map((x) => ({ text: x, saved: x, savedBytes: null }));
    const draft: NoteDraft = { text: () => parts.map((p) => p.text).join(''), changes: () => partChanges(parts) };
    return { parts, draft };
  };
  return { ...t, calls, recorded, reads: () => reads, editor };
}

describe('NoteSync with the back end saving the note', () => {
  it('reads the file again only when its digest moved', async () => {
    const t = withBackEnd({ [NOTE]: 'v1' });
    await t.sync.poll();
    await t.sync.poll();
    await t.sync.poll();
    expect([t.reads(), t.snaps.length]).toEqual([1, 1]);
    t.files[NOTE] = 'agent';
    await t.sync.poll();
    expect([t.reads(), t.sync.snapshot.text, t.sync.snapshot.loads]).toEqual([2, 'agent', 2]);
  });

  it('sends only the parts edited since the last save, and the file keeps every other byte', async () => {
    const texts = ['# 見出し\r\n\r\n', '本文 *   one\r\n\r\n', 'end\r\n'];
    const t = withBackEnd({ [NOTE]: texts.join('') });
    await t.sync.poll();
    const e = t.editor(texts);
    e.parts[1]!.text = '本文 *   two\r\n\r\n';
    t.sync.edit(e.draft);
    await vi.advanceTimersByTimeAsync(700);
    e.parts[2]!.text = 'おわり\r\n';
    t.sync.edit(e.draft);
    await vi.advanceTimersByTimeAsync(700);
    expect(t.calls).toEqual([{ edits: [{ from: 15, to: 33, text: '本文 *   two\r\n\r\n' }] }, { edits: [{ from: 33, to: 38, text: 'おわり\r\n' }] }]);
    expect(t.files[NOTE]).toBe('# 見出し\r\n\r\n本文 *   two\r\n\r\nおわり\r\n');
    expect(t.recorded).toEqual(['# 見出し\r\n\r\n本文 *   two\r\n\r\nend\r\n', t.files[NOTE]]);
    expect(t.writes).toEqual([]);
    // Its own saves are not taken for another writer's: the editor is not made anew.
    await t.sync.poll();
    expect(t.sync.snapshot.loads).toBe(1);
  });

  it('saves the whole text over a file another writer changed, whose text goes into the history first', async () => {
    const t = withBackEnd({ [NOTE]: 'a\n\nb\n' });
    await t.sync.poll();
    const e = t.editor(['a\n\n', 'b\n']);
    t.files[NOTE] = 'agent wrote this\n';
    e.parts[0]!.text = 'mine\n\n';
    t.sync.edit(e.draft);
    await vi.advanceTimersByTimeAsync(700);
    expect(t.calls).toEqual([{ edits: [{ from: 0, to: 3, text: 'mine\n\n' }] }, { contents: 'mine\n\nb\n' }]);
    expect(t.files[NOTE]).toBe('mine\n\nb\n');
    expect(t.recorded).toEqual(['agent wrote this\n', 'mine\n\nb\n']);
    // The next edit is a range of the text saved then.
    e.parts[1]!.text = 'c\n';
    t.sync.edit(e.draft);
    await vi.advanceTimersByTimeAsync(700);
    expect(t.calls.at(-1)).toEqual({ edits: [{ from: 6, to: 8, text: 'c\n' }] });
    expect(t.files[NOTE]).toBe('mine\n\nc\n');
  });

  it('writes nothing over a file that cannot be read, and says why', async () => {
    const t = withBackEnd({ [NOTE]: 'v1' });
    await t.sync.poll();
    t.failing[NOTE] = 'read: stream did not contain valid UTF-8';
    t.sync.edit('v2');
    await vi.advanceTimersByTimeAsync(700);
    expect(t.files[NOTE]).toBe('v1');
    expect(t.sync.snapshot.error).toBe('read: stream did not contain valid UTF-8');
  });
});
