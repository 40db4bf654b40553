// The plugin chat in the view: the request field of the header, the toggle of the assistant dock,
// and the dock with the conversation, its history and the link it is tied to.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { chat, isConversation, isThreads, type ChatLink, type ChatMessage, type ChatSession, type ChatThreads } from './chat';
import { useJsonFileWatch } from './useFileWatch';

export const FREE_INPUT_DRAFT = (id: string) => `korvane:draft:freeinput:${id}`;
export const ASSISTANT_DRAFT = (id: string) => `korvane:draft:assistant:${id}`;

function readDraft(key: string): string {
  try {
    return window.localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

/// Unsent text kept across restarts under its key.
function useDraft(key: string): [string, (v: string) => void] {
  const [value, setValue] = useState(() => readDraft(key));
  useEffect(() => setValue(readDraft(key)), [key]);
  const set = (v: string) => {
    setValue(v);
    try {
      if (v) window.localStorage.setItem(key, v);
      else window.localStorage.removeItem(key);
    } catch {
      // Storage full or off: the text stays in the field only.
    }
  };
  return [value, set];
}

/// Blank text prefixed line by line as a quote and followed by an empty line.
export function quotedPrefill(text: string): string | null {
  const t = text.trim();
  if (!t) return null;
  return `${t
    .split(/\r?\n/)
    .map((l) => `> ${l}`)
    .join('\n')}\n\n`;
}

function Composer(p: {
  value: string;
  onChange(v: string): void;
  onSend(): void;
  placeholder: string;
  disabled?: boolean;
  className: string;
  fieldRef?: React.RefObject<HTMLTextAreaElement | null>;
}) {
  const own = useRef<HTMLTextAreaElement>(null);
  const ref = p.fieldRef ?? own;
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(160, el.scrollHeight)}px`;
  }, [p.value, ref]);
  return (
    <textarea
      ref={ref}
      className={p.className}
      rows={1}
      value={p.value}
      placeholder={p.placeholder}
      disabled={p.disabled}
      onChange={(e) => p.onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key !== 'Enter' || e.shiftKey || e.nativeEvent.isComposing) return;
        e.preventDefault();
        p.onSend();
      }}
    />
  );
}

export interface ActiveTabLink {
  id: string;
  label: string;
}

/// The header's request field: every request from here starts a new conversation.
export function PluginComposer({ session, activeTab, onSent }: { session: ChatSession; activeTab?: ActiveTabLink | null; onSent?: () => void }) {
  const [draft, setDraft] = useDraft(FREE_INPUT_DRAFT(session.id));
  const [sending, setSending] = useState(false);
  const send = async () => {
    const text = draft.trim();
    if (!text || sending) return;
    setSending(true);
    setDraft('');
    const link: ChatLink | null = activeTab ? { kind: 'tab', itemId: activeTab.id, label: activeTab.label } : null;
    try {
      await chat.startNewChat(session.cwd, link);
      await chat.sendChatRequest(session, text, link);
      onSent?.();
    } catch (err) {
      console.warn('[plugin-chat] submit failed', err);
      setDraft(text);
    } finally {
      setSending(false);
    }
  };
  return (
    <div className="plugin-composer">
      <Composer
        className="plugin-composer-field"
        value={draft}
        onChange={setDraft}
        onSend={() => void send()}
        disabled={sending}
        placeholder="Claude に頼む… (Enter送信 / Shift+Enter改行)"
      />
      <button
        type="button"
        className="plugin-composer-send"
        title="送信 (Enter)"
        aria-label="送信"
        disabled={sending || !draft.trim()}
        onClick={() => void send()}
      >
        ↑
      </button>
    </div>
  );
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const textOf = (v: unknown) => (typeof v === 'string' ? v : '');

/// The messages of assistant.json a view can show: elements that are not objects are left out,
/// and a text that is not text shows as empty.
export function shownMessages(list: readonly unknown[]): ChatMessage[] {
  return list.filter(isRecord).map((m) => ({ role: m.role === 'user' ? 'user' : 'assistant', text: textOf(m.text), at: textOf(m.at) }));
}

export function useConversation(folder: string): ChatMessage[] {
  const list = useJsonFileWatch(`${folder}/assistant.json`, isConversation);
  return useMemo(() => shownMessages(list ?? []), [list]);
}

function shownThreads(t: ChatThreads | null): ChatThreads {
  if (!t) return { active: { title: '', link: null }, archive: [] };
  const link = (l: unknown): ChatLink | null => (isRecord(l) && typeof l.itemId === 'string' ? ({ ...l, label: textOf(l.label) } as ChatLink) : null);
  return {
    active: { title: textOf(t.active.title), link: link(t.active.link) },
    archive: t.archive.filter(isRecord).map((a) => ({
      id: textOf(a.id),
      title: textOf(a.title),
      link: link(a.link),
      at: textOf(a.at),
      messages: Array.isArray(a.messages) ? a.messages : [],
    })),
  };
}

export function AssistantToggle({ folder, open, toggle }: { folder: string; open: boolean; toggle(): void }) {
  const messages = useConversation(folder);
  if (messages.length === 0) return null;
  const waiting = messages[messages.length - 1]?.role === 'user';
  return (
    <button
      type="button"
      className={open ? 'plugin-assistant-toggle active' : 'plugin-assistant-toggle'}
      title={open ? 'アシスタントのやり取りを閉じる' : `アシスタントのやり取り (${messages.length}) を開く`}
      onClick={toggle}
    >
      💬{waiting && <span className="plugin-assistant-dot" />}
    </button>
  );
}

const linkLabel = (l: ChatLink | null | undefined) => (l && typeof l.label === 'string' ? l.label : '');

function LinkBar({ link }: { link: ChatLink }) {
  const item = 'kind' in link ? null : link;
  const crumb = item ? [item.listName, item.parent].filter((x) => typeof x === 'string' && x).join(' › ') : '';
  const open = () =>
    window.dispatchEvent(
      'kind' in link && link.kind === 'tab'
        ? new CustomEvent('korvane:open-tab', { detail: { tabId: link.itemId } })
        : new CustomEvent('korvane:open-detail', { detail: { itemId: link.itemId } }),
    );
  return (
    <button type="button" className="plugin-dock-link" title="紐づく詳細を開く" onClick={open}>
      {crumb && <span className="plugin-dock-crumb">{crumb}</span>}
      <b>{link.label}</b>
      {typeof item?.status === 'string' && item.status && (
        <span
          className="plugin-dock-chip"
          style={typeof item.statusColor === 'string' && item.statusColor ? { background: item.statusColor, color: '#fff' } : undefined}
        >
          {item.status}
        </span>
      )}
      {typeof item?.title === 'string' && item.title && item.title !== item.label && <span className="plugin-dock-line">{item.title}</span>}
      {typeof item?.summary === 'string' && item.summary && <span className="plugin-dock-summary">{item.summary}</span>}
      <span className="plugin-dock-open">開く ›</span>
    </button>
  );
}

export function AssistantDock({ session, open, close }: { session: ChatSession; open: boolean; close(): void }) {
  const folder = session.cwd.replace(/\/+$/, '');
  const messages = useConversation(folder);
  const rawThreads = useJsonFileWatch(`${folder}/threads.json`, isThreads);
  const threads = useMemo(() => shownThreads(rawThreads), [rawThreads]);
  const [history, setHistory] = useState(false);
  const [draft, setDraft] = useDraft(ASSISTANT_DRAFT(session.id));
  const field = useRef<HTMLTextAreaElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [edges, setEdges] = useState({ above: false, below: false });
  const measure = () => {
    const el = list.current;
    if (!el) return;
    const next = { above: el.scrollTop > 2, below: el.scrollHeight - el.clientHeight - el.scrollTop > 2 };
    setEdges((e) => (e.above === next.above && e.below === next.below ? e : next));
  };
  const archive = threads.archive;
  const title = threads.active.title || linkLabel(threads.active.link) || '新しいチャット';

  useEffect(() => {
    if (open && list.current) list.current.scrollTop = list.current.scrollHeight;
    measure();
  }, [open, messages.length]);

  useEffect(() => {
    const onPrefill = (e: Event) => {
      const text = (e as CustomEvent<{ text?: unknown }>).detail?.text;
      const next = typeof text === 'string' ? quotedPrefill(text) : null;
      if (next === null) return;
      setDraft(next);
      requestAnimationFrame(() => {
        const el = field.current;
        if (!el) return;
        el.focus();
        el.setSelectionRange(el.value.length, el.value.length);
      });
    };
    window.addEventListener('korvane:assistant-prefill', onPrefill);
    return () => window.removeEventListener('korvane:assistant-prefill', onPrefill);
  });

  const send = () => {
    const text = draft.trim();
    if (!text) return;
    setDraft('');
    void chat.sendChatRequest(session, text).catch((err: unknown) => console.warn('[plugin-chat] reply failed', err));
  };

  return (
    <aside className={open ? 'plugin-dock open' : 'plugin-dock'} aria-hidden={!open}>
      {open && (
        <div className="plugin-dock-panel">
          <div className="plugin-dock-head">
            <button
              type="button"
              className="plugin-dock-title"
              title={archive.length ? '履歴を切り替える' : title}
              onClick={() => archive.length && setHistory((h) => !h)}
            >
              🕘 {title}
              {archive.length > 0 && ' ▾'}
            </button>
            <button
              type="button"
              title="今の会話を履歴に残して新規チャット"
              onClick={() => {
                setHistory(false);
                setDraft('');
                void chat.startNewChat(folder).catch((err: unknown) => console.warn('[plugin-chat] new chat failed', err));
                field.current?.focus();
              }}
            >
              ＋ 新規
            </button>
            <button type="button" title="閉じる" onClick={close}>
              ✕
            </button>
          </div>
          {history ? (
            <div className="plugin-dock-history">
              <div className="plugin-dock-history-head">
                履歴 ({archive.length})
                <button type="button" title="履歴を閉じる" onClick={() => setHistory(false)}>
                  ✕
                </button>
              </div>
              {archive.map((a, i) => (
                <button
                  key={`${i}:${a.id}`}
                  type="button"
                  className="plugin-dock-entry"
                  title={a.title}
                  onClick={() => {
                    setHistory(false);
                    void chat.restoreChat(folder, a.id).catch((err: unknown) => console.warn('[plugin-chat] restore failed', err));
                  }}
                >
                  <span className="plugin-dock-entry-title">{a.title}</span>
                  <span className="plugin-dock-entry-meta">
                    {a.link && `📌 ${linkLabel(a.link)} `}
                    {Array.isArray(a.messages) ? a.messages.length : 0}件 {new Date(a.at).toLocaleString()}
                  </span>
                </button>
              ))}
            </div>
          ) : (
            <>
              {threads.active.link && <LinkBar link={threads.active.link} />}
              <div className={`plugin-dock-messages${edges.above ? ' fade-top' : ''}${edges.below ? ' fade-bottom' : ''}`} ref={list} onScroll={measure}>
                {messages.map((m, i) => (
                  <div key={i} className={`plugin-dock-msg ${m.role === 'user' ? 'user' : 'assistant'}`}>
                    {m.text}
                  </div>
                ))}
                {messages[messages.length - 1]?.role === 'user' && (
                  <div className="plugin-dock-msg assistant waiting">
                    <span className="plugin-spinner" /> 応答を待っています…
                  </div>
                )}
              </div>
              <div className="plugin-dock-reply">
                <Composer
                  className="plugin-dock-field"
                  fieldRef={field}
                  value={draft}
                  onChange={setDraft}
                  onSend={send}
                  placeholder="続けて頼む… (Enter送信 / Shift+Enter改行)"
                />
                <button type="button" disabled={!draft.trim()} onClick={send}>
                  送信
                </button>
              </div>
            </>
          )}
        </div>
      )}
    </aside>
  );
}
