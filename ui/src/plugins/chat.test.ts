import { describe, expect, it } from 'vitest';
import { archiveId, chatPrompt, chatTitle, createChat, HELPER_LABEL, type ChatDeps, type ChatMessage, type ItemContext } from './chat';

const W = '/home/u/korvane/plugins/slack';
const A = `${W}/assistant.json`;
const T = `${W}/threads.json`;
const notFound = () => new Error('open: No such file or directory (os error 2)');

interface Helper {
  id: string;
  label: string;
  status: string;
}

function world(files: Record<string, string> = {}) {
  const fs = new Map(Object.entries(files));
  const sessions: Helper[] = [];
  const created: unknown[] = [];
  const typed: [string, string][] = [];
  const killed: string[] = [];
  const notes: string[] = [];
  const writes: string[] = [];
  let release: (() => void) | null = null;
  let clock = Date.parse('2026-12-16T01:00:00.000Z');
  let startFails = false;
  let startsHeld: Promise<void> | null = null;
  const deps: ChatDeps = {
    read: async (p) => {
      const v = fs.get(p);
      if (v === undefined) throw notFound();
      if (v === '\u0000unreadable') throw new Error('invalid UTF-8');
      return v;
    },
    write: async (p, t) => {
      writes.push(p);
      fs.set(p, t);
    },
    sleep: async () => undefined,
    now: () => new Date((clock += 1000)),
    create: async (args) => {
      created.push(args);
      if (startFails) throw new Error('claude: not found');
      if (startsHeld) await startsHeld;
      const id = `h${created.length}`;
      sessions.push({ id, label: HELPER_LABEL, status: 'starting' });
      return { id };
    },
    list: async () => sessions.map((s) => ({ ...s }) as never),
    kill: async (id) => void killed.push(id),
    // The helper reports that it waits for input only when the test lets it.
    waitForStatus: () => new Promise<boolean>((resolve) => (release = () => resolve(true))),
    type: async (id, text) => {
      typed.push([id, text]);
      return true;
    },
    note: async (_f, entry) => void notes.push(entry),
  };
  const c = createChat(deps);
  return {
    c,
    fs,
    sessions,
    created,
    typed,
    killed,
    notes,
    writes,
    json: (p: string) => JSON.parse(fs.get(p)!) as unknown,
    ready: () => release?.(),
    failStarts: () => (startFails = true),
    /// Holds every helper's creation until the answered function is called.
    holdStarts: () => {
      let go!: () => void;
      startsHeld = new Promise<void>((r) => (go = r));
      return () => {
        startsHeld = null;
        go();
      };
    },
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const session = { id: 's1', cwd: `${W}/` };
const msg = (role: ChatMessage['role'], text: string): ChatMessage => ({ role, text, at: '2026-12-15T00:00:00.000Z' });
const item = (itemId: string): ItemContext => ({ itemId, label: `件 ${itemId}`, listName: '受信' });

describe('chat titles and ids', () => {
  it.each([
    ['  週次の  売上を\tグラフに  ', '週次の 売上を グラフに'],
    ['a'.repeat(26), 'a'.repeat(26)],
    [`  ${'b'.repeat(20)}   ${'c'.repeat(10)} `, `${'b'.repeat(20)} ${'c'.repeat(5)}…`],
    ['😀'.repeat(27), `${'😀'.repeat(26)}…`],
  ])('%j → %j', (text, title) => expect(chatTitle(text)).toBe(title));

  it('makes the archive id from the title, the message count and the archive length', () => {
    expect(archiveId('x', 2, 0)).toMatch(/^t\d+_2$/);
    expect(archiveId('x', 2, 0)).not.toBe(archiveId('x', 2, 1));
  });
});

describe('sending a request', () => {
  it('records it, names the conversation and types the prompt into one hidden helper', async () => {
    const w = world();
    const first = w.c.sendChatRequest(session, '売上を グラフにして');
    await flush();
    // Started once, with the helper's own arguments in the plugin's folder.
    expect(w.created).toEqual([
      { cwd: W, cols: 100, rows: 24, label: HELPER_LABEL, claudeArgs: ['--permission-mode', 'bypassPermissions', '--model', 'opus'] },
    ]);
    // A second request while the helper still starts is typed at once, before it is ready.
    await w.c.sendChatRequest(session, '色は青で');
    expect(w.typed).toEqual([['h1', chatPrompt('色は青で')]]);
    w.ready();
    await first;
    await flush();
    expect(w.created).toHaveLength(1);
    expect(w.typed.map(([, t]) => t.split('\n')[1])).toEqual(['「色は青で」', '「売上を グラフにして」']);
    expect((w.json(A) as ChatMessage[]).map((m) => [m.role, m.text])).toEqual([
      ['user', '売上を グラフにして'],
      ['user', '色は青で'],
    ]);
    expect(w.json(T)).toEqual({ active: { title: '売上を グラフにして', link: null }, archive: [] });
    expect(w.fs.get(A)!.endsWith(']\n')).toBe(true);
    expect(w.notes).toEqual(['🗨 依頼: 売上を グラフにして', '🗨 依頼: 色は青で']);
  });

  it('ties a linked request to a conversation that has none yet, and keeps an existing link', async () => {
    const w = world({ [A]: JSON.stringify([msg('user', 'q')]), [T]: JSON.stringify({ active: { title: 'q', link: null }, archive: [] }) });
    w.ready();
    const tab = { kind: 'tab' as const, itemId: 'p1', label: '売上' };
    const p = w.c.sendChatRequest(session, 'more', tab);
    await flush();
    w.ready();
    await p;
    expect((w.json(T) as { active: unknown }).active).toEqual({ title: 'q', link: tab });
    await w.c.sendChatRequest(session, 'again', item('x'));
    expect((w.json(T) as { active: unknown }).active).toEqual({ title: 'q', link: tab });
  });

  it('replaces a helper that has ended, and ends the helpers of a closed session', async () => {
    const w = world();
    const p = w.c.sendChatRequest(session, 'a');
    await flush();
    w.ready();
    await p;
    w.sessions[0]!.status = 'exited';
    const q = w.c.sendChatRequest(session, 'b');
    await flush();
    w.ready();
    await q;
    expect(w.typed.map(([id]) => id)).toEqual(['h1', 'h2']);
    w.c.closeChatHelpers('s1');
    await flush();
    expect(w.killed).toEqual(['h2']);
    expect(w.c.takeChatHelpers('s1')).toEqual([]);
  });

  it('ends a helper whose plugin session closed while it was being created', async () => {
    const w = world();
    const letStart = w.holdStarts();
    const p = w.c.sendChatRequest(session, 'a');
    await flush();
    expect(w.c.takeChatHelpers('s1')).toEqual([]);
    letStart();
    await expect(p).rejects.toThrow('ended while its helper started');
    expect(w.killed).toEqual(['h1']);
    expect(w.typed).toEqual([]);
    // The next start of that session's helper is not ended.
    const q = w.c.sendChatRequest(session, 'b');
    await flush();
    w.ready();
    await q;
    expect(w.typed.map(([id]) => id)).toEqual(['h2']);
    expect(w.killed).toEqual(['h1']);
  });

  it('keeps the request but fails when no helper can start, and tries again next time', async () => {
    const w = world();
    w.failStarts();
    await expect(w.c.sendChatRequest(session, 'a')).rejects.toThrow('claude: not found');
    expect((w.json(A) as ChatMessage[]).map((m) => m.text)).toEqual(['a']);
    await expect(w.c.sendChatRequest(session, 'b')).rejects.toThrow();
    expect(w.created).toHaveLength(2);
    expect(w.typed).toEqual([]);
  });

  it('writes nothing over a conversation it cannot read', async () => {
    for (const bad of ['\u0000unreadable', '[{"role":"user","te']) {
      const w = world({ [A]: bad });
      await expect(w.c.sendChatRequest(session, 'a')).rejects.toThrow(A);
      expect(w.fs.get(A)).toBe(bad);
      expect(w.writes).toEqual([]);
      expect(w.created).toEqual([]);
    }
  });

  it('counts a conversation or threads file of the wrong shape as empty', async () => {
    const w = world({ [A]: '{"role":"user"}', [T]: '{"active":null,"archive":[]}' });
    const p = w.c.sendChatRequest(session, 'hi');
    await flush();
    w.ready();
    await p;
    expect((w.json(A) as ChatMessage[]).map((m) => m.text)).toEqual(['hi']);
    expect(w.json(T)).toEqual({ active: { title: 'hi', link: null }, archive: [] });
  });
});

describe('conversations and their archive', () => {
  const two = JSON.stringify([msg('user', 'first question'), msg('assistant', 'done')]);
  const link = { kind: 'tab' as const, itemId: 'p1', label: '売上' };

  it('archives a conversation with messages when a new one starts, and nothing for an empty one', async () => {
    const w = world({ [A]: two, [T]: JSON.stringify({ active: { title: '売上', link }, archive: [] }) });
    await w.c.startNewChat(W);
    const t = w.json(T) as { active: unknown; archive: { title: string; link: unknown; messages: unknown[]; id: string }[] };
    expect(t.active).toEqual({ title: '', link: null });
    expect(t.archive.map((a) => [a.title, a.link, a.messages.length])).toEqual([['売上', link, 2]]);
    expect(w.fs.get(A)).toBe('[]\n');
    // Twice in a row: the second finds an empty conversation and archives nothing.
    await w.c.startNewChat(W, link);
    expect((w.json(T) as { archive: unknown[]; active: unknown }).archive).toHaveLength(1);
    expect((w.json(T) as { active: unknown }).active).toEqual({ title: '', link });
  });

  it('titles an untitled archive from its first message, else "チャット"', async () => {
    const w = world({ [A]: two });
    expect((await w.c.archiveActiveChat(W)).archive[0]!.title).toBe('first question');
    const v = world({ [A]: JSON.stringify([{ role: 'user', at: 'x' }]) });
    expect((await v.c.archiveActiveChat(W)).archive[0]!.title).toBe('チャット');
  });

  it('brings an archived conversation back, archiving the current one, and ignores an unknown id', async () => {
    const w = world({ [A]: two });
    await w.c.startNewChat(W);
    const id = (w.json(T) as { archive: { id: string }[] }).archive[0]!.id;
    await w.c.appendChatMessage(W, msg('user', 'other'));
    const before = new Map(w.fs);
    expect(await w.c.restoreChat(W, 'nope')).toBe(false);
    expect(w.fs).toEqual(before);
    expect(await w.c.restoreChat(W, id)).toBe(true);
    expect(w.fs.get(A)).toBe(`${JSON.stringify(JSON.parse(two), null, 2)}\n`);
    const t = w.json(T) as { active: { title: string }; archive: { messages: ChatMessage[] }[] };
    expect(t.active.title).toBe('first question');
    expect(t.archive.map((a) => a.messages.map((m) => m.text))).toEqual([['other']]);
  });

  it('asks about an item in its own conversation', async () => {
    const cases: [string, string | null, string, number, string][] = [
      // conversation, tied to, asked about, archived afterwards, messages afterwards
      ['empty', null, 'a', 0, 'q'],
      ['same item', 'a', 'a', 0, 'first question,done,q'],
      ['other item', 'a', 'b', 1, 'q'],
    ];
    for (const [name, tied, asked, archived, after] of cases) {
      const w = world(name === 'empty' ? {} : { [A]: two, [T]: JSON.stringify({ active: { title: 't', link: tied ? item(tied) : null }, archive: [] }) });
      const p = w.c.askAboutItem(session, 'q', item(asked));
      await flush();
      await flush();
      w.ready();
      await p;
      const t = w.json(T) as { active: { link: ItemContext }; archive: unknown[] };
      expect([name, t.archive.length, t.active.link.itemId]).toEqual([name, archived, asked]);
      expect((w.json(A) as ChatMessage[]).map((m) => m.text).join(',')).toBe(after);
    }
  });

  it('records a question and its answer at one time without a helper', async () => {
    const w = world();
    await w.c.recordAnswer(session, '締め切りは？', '金曜です', item('m1'));
    const [q, a] = w.json(A) as ChatMessage[];
    expect([q!.role, q!.text, a!.role, a!.text]).toEqual(['user', '締め切りは？', 'assistant', '金曜です']);
    expect(q!.at).toBe(a!.at);
    expect(w.json(T)).toEqual({ active: { title: '締め切りは？', link: item('m1') }, archive: [] });
    expect(w.created).toEqual([]);
    expect(w.notes).toEqual(['🗨 件 m1: 締め切りは？']);
  });
});

describe('helpers of an earlier page', () => {
  it('ends the helpers no plugin session here owns and leaves the rest', async () => {
    const w = world();
    const p = w.c.sendChatRequest(session, 'a');
    await flush();
    w.ready();
    await p;
    w.sessions.push({ id: 'old', label: HELPER_LABEL, status: 'awaiting-input' }, { id: 'work', label: 'api', status: 'running' });
    expect(await w.c.endStrayHelpers()).toBe(1);
    expect(w.killed).toEqual(['old']);
  });
});
