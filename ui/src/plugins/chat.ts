// The assistant chat of a plugin session. A request is recorded in the workspace's assistant.json
// and typed, wrapped in the chat prompt, into a hidden helper session in the same folder; the
// helper answers by appending to assistant.json, which the views poll. Earlier conversations are
// kept in threads.json.
import { listenEvent, sessionCreate, sessionKill, sessionList, readTextFile, writeTextFile, EVENTS } from '../ipc';
import type { CreateSessionArgs, SessionMeta, StatusEvent } from '../ipc';
import { typePrompt } from './promptTyper';
import { addMemoryNote, readJsonForUpdate, stringHash32, workspaceJson } from './workspaceFiles';

export interface ChatMessage {
  role: 'user' | 'assistant';
  text: string;
  at: string;
}

export interface ItemContext {
  itemId: string;
  label: string;
  listName?: string;
  parent?: string;
  title?: string;
  summary?: string;
  status?: string;
  statusColor?: string;
}

export type ChatLink = ItemContext | { kind: 'tab'; itemId: string; label: string };

export interface ActiveChat {
  title: string;
  link: ChatLink | null;
}

export interface ArchivedChat {
  id: string;
  title: string;
  link: ChatLink | null;
  at: string;
  messages: ChatMessage[];
}

export interface ChatThreads {
  active: ActiveChat;
  archive: ArchivedChat[];
}

export const HELPER_LABEL = '__chat_helper__';
export const HELPER_MODEL = 'opus';
export const HELPER_START_WAIT_MS = 30_000;

export const isConversation = (v: unknown): v is ChatMessage[] => Array.isArray(v);

export function isThreads(v: unknown): v is ChatThreads {
  if (typeof v !== 'object' || v === null) return false;
  const r = v as Record<string, unknown>;
  return typeof r.active === 'object' && r.active !== null && Array.isArray(r.archive);
}

export const emptyThreads = (): ChatThreads => ({ active: { title: '', link: null }, archive: [] });

/// Trimmed, white space collapsed, and cut to 26 characters with an ellipsis.
export function chatTitle(text: string): string {
  const t = text.trim().replace(/\s+/g, ' ');
  const chars = [...t];
  return chars.length > 26 ? `${chars.slice(0, 26).join('')}…` : t;
}

export function archiveId(title: string, count: number, archiveLength: number): string {
  return `t${Math.abs(stringHash32(`${title}${count}${archiveLength}`))}_${count}`;
}

export function chatPrompt(text: string): string {
  return [
    'ユーザーからの依頼です:',
    `「${text}」`,
    'CLAUDE.md と ./memory.md (このプラグインの覚え書き・ユーザーの好み) に従って実行してください。**ユーザーに質問したり選択肢を提示したりしないこと**（仕様が曖昧でも既定ルールで決め打ちして進める）。今後に活かすべき好み・ルールがこの依頼から読み取れたら ./memory.md の末尾に1行追記してください。必要に応じて state.json を更新し、完了したら ./assistant.json を読み (無ければ []) その配列の末尾に {"role":"assistant","text":"…（やったこと/結果を日本語で簡潔に1〜3行。前提を置いたなら一言）","at":"<ISO8601>"} を追記してマージ保存してください（既存メッセージは保持）。',
  ].join('\n');
}

export interface ChatSession {
  id: string;
  cwd: string;
}

export interface ChatDeps {
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
  sleep(ms: number): Promise<void>;
  now(): Date;
  create(args: CreateSessionArgs): Promise<{ id: string }>;
  list(): Promise<Pick<SessionMeta, 'id' | 'label' | 'status'>[]>;
  kill(id: string): Promise<void>;
  /// Resolves when the session reports the status, or false after the limit.
  waitForStatus(id: string, status: string, limitMs: number): Promise<boolean>;
  type(id: string, text: string): Promise<boolean>;
  note(folder: string, entry: string): Promise<unknown>;
}

const folderOf = (cwd: string) => cwd.replace(/\/+$/, '');

export function createChat(d: ChatDeps) {
  const helpers = new Map<string, string>();
  const starting = new Map<string, Promise<string>>();
  // Starts whose plugin session ended before the new helper's id came back: that helper is ended
  // as soon as it is known, not left running with nothing to end it.
  const abandoned = new Set<string>();

  const conversationPath = (folder: string) => `${folderOf(folder)}/assistant.json`;
  const threadsPath = (folder: string) => `${folderOf(folder)}/threads.json`;

  // Read for a rewrite: "not found" and a value of the wrong shape are the empty record; a file
  // that cannot be read, or stays half-written, fails so that nothing is written over it.
  async function readConversation(folder: string): Promise<ChatMessage[]> {
    const r = await readJsonForUpdate(d.read, conversationPath(folder), d.sleep);
    return r.kind === 'value' && isConversation(r.value) ? r.value : [];
  }

  async function readThreads(folder: string): Promise<ChatThreads> {
    const r = await readJsonForUpdate(d.read, threadsPath(folder), d.sleep);
    return r.kind === 'value' && isThreads(r.value) ? r.value : emptyThreads();
  }

  const writeConversation = (folder: string, messages: ChatMessage[]) => d.write(conversationPath(folder), workspaceJson(messages));
  const writeThreads = (folder: string, threads: ChatThreads) => d.write(threadsPath(folder), workspaceJson(threads));

  async function appendChatMessage(folder: string, ...messages: ChatMessage[]): Promise<void> {
    const list = await readConversation(folder);
    await writeConversation(folder, [...list, ...messages]);
  }

  async function alive(id: string): Promise<boolean> {
    try {
      const s = (await d.list()).find((m) => m.id === id);
      return Boolean(s && s.status !== 'exited' && s.status !== 'error');
    } catch {
      return false;
    }
  }

  async function getChatHelper(sessionId: string, folder: string, model = HELPER_MODEL): Promise<string> {
    const key = `${sessionId}|${model}`;
    const known = helpers.get(key);
    if (known !== undefined) {
      if (await alive(known)) return known;
      if (helpers.get(key) === known) helpers.delete(key);
    }
    const pending = starting.get(key);
    if (pending) return pending;
    const start = (async () => {
      try {
        const created = await d.create({
          cwd: folder,
          cols: 100,
          rows: 24,
          label: HELPER_LABEL,
          claudeArgs: ['--permission-mode', 'bypassPermissions', '--model', model],
        });
        if (abandoned.has(key)) {
          await d.kill(created.id).catch((err: unknown) => console.warn('[plugin-chat] helper kill failed', err));
          throw new Error('the plugin session ended while its helper started');
        }
        // Known at once: a request arriving while the helper starts is typed without waiting.
        helpers.set(key, created.id);
        await d.waitForStatus(created.id, 'awaiting-input', HELPER_START_WAIT_MS);
        return created.id;
      } catch (err) {
        helpers.delete(key);
        throw err;
      } finally {
        starting.delete(key);
        abandoned.delete(key);
      }
    })();
    starting.set(key, start);
    return start;
  }

  /// Forgets the helpers of a plugin session and answers their ids, for the caller to end; a
  /// helper still being created is ended here once its id comes back.
  function takeChatHelpers(sessionId: string): string[] {
    for (const key of starting.keys()) if (key.startsWith(`${sessionId}|`) && !helpers.has(key)) abandoned.add(key);
    const ids: string[] = [];
    for (const [key, id] of helpers) {
      if (key.startsWith(`${sessionId}|`)) {
        ids.push(id);
        helpers.delete(key);
      }
    }
    return ids;
  }

  function closeChatHelpers(sessionId: string): void {
    for (const id of takeChatHelpers(sessionId)) void d.kill(id).catch((err: unknown) => console.warn('[plugin-chat] helper kill failed', err));
  }

  /// At page start the registry is empty, so helpers left by an earlier load of the page belong
  /// to no plugin session here: end them.
  async function endStrayHelpers(): Promise<number> {
    const owned = new Set(helpers.values());
    let n = 0;
    for (const s of await d.list()) {
      if (s.label !== HELPER_LABEL || owned.has(s.id)) continue;
      n++;
      await d.kill(s.id).catch((err: unknown) => console.warn('[plugin-chat] stray helper kill failed', err));
    }
    return n;
  }

  async function sendChatRequest(session: ChatSession, text: string, link?: ChatLink | null): Promise<void> {
    const folder = folderOf(session.cwd);
    const [conversation, threads] = await Promise.all([readConversation(folder), readThreads(folder)]);
    if (conversation.length === 0) {
      threads.active = { title: chatTitle(text), link: link ?? null };
      await writeThreads(folder, threads);
    } else if (link && !threads.active.link) {
      threads.active = { ...threads.active, link };
      await writeThreads(folder, threads);
    }
    await appendChatMessage(folder, { role: 'user', text, at: d.now().toISOString() });
    void d.note(folder, `🗨 依頼: ${text}`);
    const helper = await getChatHelper(session.id, folder, HELPER_MODEL);
    void d.type(helper, chatPrompt(text)).then(
      (ok) => {
        if (!ok) console.warn('[plugin-chat] sendToClaude failed');
      },
      (err: unknown) => console.warn('[plugin-chat] sendToClaude failed', err),
    );
  }

  async function archiveActiveChat(folder: string): Promise<ChatThreads> {
    const [threads, conversation] = await Promise.all([readThreads(folder), readConversation(folder)]);
    if (conversation.length === 0) return threads;
    const title = threads.active.title || (conversation[0] && typeof conversation[0].text === 'string' ? chatTitle(conversation[0].text) : '') || 'チャット';
    const entry: ArchivedChat = {
      id: archiveId(title, conversation.length, threads.archive.length),
      title,
      link: threads.active.link ?? null,
      at: d.now().toISOString(),
      messages: conversation,
    };
    return { ...threads, archive: [entry, ...threads.archive] };
  }

  async function startNewChat(folder: string, link?: ChatLink | null): Promise<void> {
    const threads = await archiveActiveChat(folder);
    await writeThreads(folder, { ...threads, active: { title: '', link: link ?? null } });
    await d.write(conversationPath(folder), '[]\n');
  }

  async function restoreChat(folder: string, id: string): Promise<boolean> {
    const threads = await archiveActiveChat(folder);
    const entry = threads.archive.find((a) => a.id === id);
    if (!entry) return false;
    await writeThreads(folder, { active: { title: entry.title, link: entry.link ?? null }, archive: threads.archive.filter((a) => a !== entry) });
    await writeConversation(folder, Array.isArray(entry.messages) ? entry.messages : []);
    return true;
  }

  async function tieToItem(folder: string, item: ItemContext): Promise<void> {
    const [conversation, threads] = await Promise.all([readConversation(folder), readThreads(folder)]);
    if (conversation.length > 0 && threads.active.link?.itemId !== item.itemId) await startNewChat(folder, item);
  }

  async function askAboutItem(session: ChatSession, text: string, item: ItemContext): Promise<void> {
    await tieToItem(folderOf(session.cwd), item);
    await sendChatRequest(session, text, item);
    openAssistant();
  }

  async function recordAnswer(session: ChatSession, question: string, answer: string, item: ItemContext): Promise<void> {
    const folder = folderOf(session.cwd);
    await tieToItem(folder, item);
    const [conversation, threads] = await Promise.all([readConversation(folder), readThreads(folder)]);
    if (conversation.length === 0) await writeThreads(folder, { ...threads, active: { title: chatTitle(question), link: item } });
    const at = d.now().toISOString();
    await writeConversation(folder, [...conversation, { role: 'user', text: question, at }, { role: 'assistant', text: answer, at }]);
    void d.note(folder, `🗨 ${item.label}: ${question}`);
    openAssistant();
  }

  return {
    readConversation,
    readThreads,
    appendChatMessage,
    getChatHelper,
    takeChatHelpers,
    closeChatHelpers,
    endStrayHelpers,
    sendChatRequest,
    archiveActiveChat,
    startNewChat,
    restoreChat,
    askAboutItem,
    recordAnswer,
  };
}

export function openAssistant(): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event('korvane:open-assistant'));
}

// Statuses seen since before the first helper was created: a helper may report that it waits
// for input before a wait for it has begun.
const seen = new Map<string, string>();
const waiters = new Set<(e: StatusEvent) => void>();
let watching: Promise<unknown> | null = null;
function watchStatuses(): Promise<unknown> {
  watching ??= listenEvent<StatusEvent>(EVENTS.sessionState, (e) => {
    seen.set(e.id, e.status);
    for (const w of [...waiters]) w(e);
  }).catch((err: unknown) => console.warn('[plugin-chat] status listen failed', err));
  return watching;
}

function waitForStatus(id: string, status: string, limitMs: number): Promise<boolean> {
  if (seen.get(id) === status) return Promise.resolve(true);
  return new Promise((resolve) => {
    const done = (ok: boolean) => {
      clearTimeout(timer);
      waiters.delete(waiter);
      resolve(ok);
    };
    const waiter = (e: StatusEvent) => {
      if (e.id === id && e.status === status) done(true);
    };
    const timer = setTimeout(() => done(false), limitMs);
    waiters.add(waiter);
  });
}

export const chat = createChat({
  read: readTextFile,
  write: writeTextFile,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: () => new Date(),
  create: async (args) => {
    await watchStatuses();
    return sessionCreate(args);
  },
  list: sessionList,
  kill: sessionKill,
  waitForStatus,
  type: typePrompt,
  note: (folder, entry) => addMemoryNote({ read: readTextFile, write: writeTextFile, now: () => new Date() }, folder, entry),
});

export const { sendChatRequest, appendChatMessage, askAboutItem, recordAnswer, startNewChat, archiveActiveChat, restoreChat, getChatHelper, closeChatHelpers } =
  chat;
