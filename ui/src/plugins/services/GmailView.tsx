// The mail triage board: chips, rows with per-mail marks, the bulk action, body fetches,
// summaries and a per-mail chat in a drawer; and the range bar of the header.
import { useEffect, useMemo, useRef, useState } from 'react';
import { readTextFile, sessionWrite, writeTextFile } from '../../ipc';
import type { SessionRecord } from '../../store';
import { typePrompt } from '../promptTyper';
import { useJsonFileWatch } from '../useFileWatch';
import { addMemoryNote, type PluginState } from '../workspaceFiles';
import {
  bodyFetchPrompt,
  bulkConfirmText,
  bulkIds,
  bulkPrompt,
  chatPrompt,
  effectiveLabel,
  filterName,
  GMAIL_DAYS,
  GMAIL_MAX,
  initialFilter,
  mailChips,
  mailDate,
  mailsOf,
  matchesFilter,
  rangeOf,
  senderAddress,
  senderName,
  summaryPrompt,
  toggledLabel,
  withRange,
  type Mail,
  type MailFilter,
  type MailLabel,
} from './gmail';
import { joinPath, liveRewriteDeps, rewriteJsonObject, settingsRewriteDeps } from './rewrite';
import { httpUrl } from './serviceItems';

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => !!v && typeof v === 'object' && !Array.isArray(v);

const noteDeps = { read: readTextFile, write: writeTextFile, now: () => new Date() };
const labelsKey = (cwd: string) => `korvane.gmail.labels.${cwd}`;
const DRAWER_W_KEY = 'korvane.gmail.drawerW.v1';
const CHAT_H_KEY = 'korvane.gmail.chatH.v1';

function storedNumber(key: string, fallback: number, floor: number): number {
  const n = Number(localStorage.getItem(key));
  return Number.isFinite(n) && n >= floor ? n : fallback;
}

function readOverrides(cwd: string): Record<string, string> {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(labelsKey(cwd)) ?? '{}');
    return isObject(v) ? (Object.fromEntries(Object.entries(v).filter(([, l]) => typeof l === 'string')) as Record<string, string>) : {};
  } catch {
    return {};
  }
}

function Linked({ href, children, title }: { href: string; children: React.ReactNode; title?: string }) {
  const url = httpUrl(href);
  if (!url) return <span>{children}</span>;
  return (
    <a href={url} target="_blank" rel="noreferrer" title={title} onClick={(e) => e.stopPropagation()}>
      {children}
    </a>
  );
}

/// Text with its http(s) addresses as links.
function LinkText({ text }: { text: string }) {
  const parts = text.split(/(https?:\/\/[^\s<>"']+)/g);
  return (
    <>
      {parts.map((p, i) =>
        i % 2 === 1 ? (
          <a key={i} href={p} target="_blank" rel="noreferrer">
            {p}
          </a>
        ) : (
          p
        ),
      )}
    </>
  );
}

export function GmailRangeBar({ session }: { session: SessionRecord }) {
  const path = joinPath(session.cwd, 'settings.json');
  const settings = useJsonFileWatch(path, isObject);
  const { days, max } = rangeOf(settings);
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const change = async (d: number, m: number) => {
    const ok = await rewriteJsonObject(settingsRewriteDeps('gmail'), path, (cur) => withRange(cur, d, m));
    if (!ok) return;
    setSaved(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setSaved(false), 2500);
  };
  return (
    <div className="plugin-range-bar gmail-range-bar">
      <span className="plugin-range-label">取得条件</span>
      <label>
        直近
        <select value={days} onChange={(e) => void change(Number(e.target.value), max)}>
          {(GMAIL_DAYS.includes(days as never) ? GMAIL_DAYS : [...GMAIL_DAYS, days]).map((n) => (
            <option key={n} value={n}>{`${n}日`}</option>
          ))}
        </select>
      </label>
      <label>
        最大
        <select value={max} onChange={(e) => void change(days, Number(e.target.value))}>
          {(GMAIL_MAX.includes(max as never) ? GMAIL_MAX : [...GMAIL_MAX, max]).map((n) => (
            <option key={n} value={n}>{`${n}件`}</option>
          ))}
        </select>
      </label>
      <span className="plugin-range-hint">{saved ? '✓ 保存（次の更新で反映）' : '変更は次の更新で反映'}</span>
    </div>
  );
}

interface ChatMessage {
  role: string;
  text: string;
}

function messagesOf(chats: Json | null, id: string): ChatMessage[] {
  const a = chats?.[id];
  return Array.isArray(a) ? a.filter((m): m is ChatMessage => isObject(m) && typeof m.text === 'string' && typeof m.role === 'string') : [];
}

export function GmailView({ state, session }: { state: PluginState | null; session: SessionRecord }) {
  const mails = useMemo(() => mailsOf(state), [state]);
  const file = (n: string) => joinPath(session.cwd, n);
  const summaries = useJsonFileWatch(file('summaries.json'), isObject);
  const chats = useJsonFileWatch(file('chats.json'), isObject);
  const suggest = useJsonFileWatch(file('suggest.json'), isObject);
  const bodies = useJsonFileWatch(file('bodies.json'), isObject);

  const [overrides, setOverrides] = useState<Record<string, string>>(() => readOverrides(session.cwd));
  const [filter, setFilter] = useState<MailFilter>(() => initialFilter(mails));
  const [bulk, setBulk] = useState<Set<string>>(new Set());
  const [fetching, setFetching] = useState<Set<string>>(new Set());
  const [generating, setGenerating] = useState<Set<string>>(new Set());
  const [openId, setOpenId] = useState<string | null>(null);
  const [tab, setTab] = useState<'body' | 'summary'>('body');
  const [question, setQuestion] = useState('');
  const [sending, setSending] = useState(false);

  const updatedAt = state?.updated_at;
  useEffect(() => {
    setFilter(initialFilter(mails));
    setBulk(new Set());
    setFetching(new Set());
    // Only a new fetch resets the board.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [updatedAt]);

  const bodyOf = (m: Mail): string => (typeof bodies?.[m.id] === 'string' ? (bodies[m.id] as string) : m.body);
  useEffect(() => {
    if (!bodies) return;
    setFetching((cur) =>
      cur.size && [...cur].some((id) => typeof bodies[id] === 'string') ? new Set([...cur].filter((id) => typeof bodies[id] !== 'string')) : cur,
    );
  }, [bodies]);
  const chatsText = JSON.stringify(chats ?? null);
  useEffect(() => setSending(false), [chatsText]);

  const summaryOf = (id: string): string | undefined => {
    const e = summaries?.[id];
    return isObject(e) && typeof e.summary === 'string' ? e.summary : undefined;
  };

  const shown = mails.filter((m) => matchesFilter(m, filter, overrides));
  const { read: readIds, trash: trashIds } = bulkIds(mails, overrides);
  const unfetched = shown.filter((m) => !bodyOf(m) && !fetching.has(m.id)).map((m) => m.id);
  const summaryTotal = isObject(state?.report) && isObject((state.report as Json).summary) ? ((state.report as Json).summary as Json).total : undefined;

  const fetchBodies = (ids: string[]) => {
    if (!ids.length) return;
    setFetching((cur) => new Set([...cur, ...ids]));
    void typePrompt(session.id, bodyFetchPrompt(ids));
  };

  const runBulk = () => {
    if (!readIds.length && !trashIds.length) return;
    if (!window.confirm(bulkConfirmText(readIds.length, trashIds.length))) return;
    setBulk(new Set([...readIds, ...trashIds]));
    void typePrompt(session.id, bulkPrompt(readIds, trashIds));
  };

  const stop = () => {
    void sessionWrite(session.id, '\x1b\x1b', 'system');
    setBulk(new Set());
  };

  const setLabel = (m: Mail, chosen: MailLabel) => {
    const next = toggledLabel(effectiveLabel(m, overrides), chosen);
    const over = { ...overrides, [m.id]: next };
    setOverrides(over);
    localStorage.setItem(labelsKey(session.cwd), JSON.stringify(over));
    const address = senderAddress(m.from);
    void rewriteJsonObject(liveRewriteDeps, file('label_rules.json'), (cur) => {
      const out = { ...cur };
      if (next === '通常') delete out[address];
      else out[address] = next;
      return out;
    });
    void addMemoryNote(noteDeps, session.cwd, `🏷 ${senderName(m.from)}「${m.subject}」を ${next} にした`);
  };

  const askSummary = (m: Mail) => {
    openDrawer(m.id);
    const address = senderAddress(m.from);
    void rewriteJsonObject(liveRewriteDeps, file('summary_rules.json'), (cur) => (address in cur ? cur : { ...cur, [address]: true }));
    if (summaryOf(m.id) !== undefined || generating.has(m.id)) return;
    setGenerating((cur) => new Set([...cur, m.id]));
    void typePrompt(session.id, summaryPrompt(m));
  };

  const removeSummary = (m: Mail) => {
    const address = senderAddress(m.from);
    void rewriteJsonObject(liveRewriteDeps, file('summary_rules.json'), (cur) => {
      const out = { ...cur };
      delete out[address];
      return out;
    });
    void rewriteJsonObject(liveRewriteDeps, file('summaries.json'), (cur) => {
      const out = { ...cur };
      delete out[m.id];
      return out;
    });
    closeDrawer();
  };

  const appendChat = (m: Mail, msgs: ChatMessage[]) =>
    rewriteJsonObject(liveRewriteDeps, file('chats.json'), (cur) => ({
      ...cur,
      [m.id]: [...(Array.isArray(cur[m.id]) ? (cur[m.id] as unknown[]) : []), ...msgs],
    }));

  const send = (m: Mail) => {
    const q = question.trim();
    if (!q) return;
    setQuestion('');
    setSending(true);
    void appendChat(m, [{ role: 'user', text: q }]);
    void addMemoryNote(noteDeps, session.cwd, `🗨 ${senderName(m.from)}「${m.subject}」について: ${q}`);
    void typePrompt(session.id, chatPrompt(m, q));
  };

  // Closing slides the drawer out for 380 ms before it goes; opening again cancels that.
  const [closing, setClosing] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(closeTimer.current), []);
  const openDrawer = (id: string) => {
    clearTimeout(closeTimer.current);
    setClosing(false);
    setOpenId(id);
  };
  const closeDrawer = () => {
    clearTimeout(closeTimer.current);
    setClosing(true);
    closeTimer.current = setTimeout(() => {
      setClosing(false);
      setOpenId(null);
    }, 380);
  };
  const open = openId ? mails.find((m) => m.id === openId) : undefined;
  useEffect(() => setTab('body'), [openId]);
  const [drawerW, setDrawerW] = useState(() => storedNumber(DRAWER_W_KEY, 360, 240));
  const [chatH, setChatH] = useState(() => storedNumber(CHAT_H_KEY, 240, 100));
  const startChatResize = (e: React.MouseEvent) => {
    e.preventDefault();
    const y0 = e.clientY;
    const h0 = chatH;
    let h = h0;
    const move = (ev: MouseEvent) => {
      h = Math.min(560, Math.max(100, h0 + (y0 - ev.clientY)));
      setChatH(h);
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      localStorage.setItem(CHAT_H_KEY, String(h));
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  const startResize = (e: React.MouseEvent) => {
    e.preventDefault();
    const x0 = e.clientX;
    const w0 = drawerW;
    let w = w0;
    document.body.classList.add('resizing');
    const move = (ev: MouseEvent) => {
      w = Math.min(680, Math.max(260, w0 + (x0 - ev.clientX)));
      setDrawerW(w);
    };
    const up = () => {
      document.body.classList.remove('resizing');
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      localStorage.setItem(DRAWER_W_KEY, String(w));
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  // The drawer is fixed over the plugin view's rectangle, which makes room for it.
  const root = useRef<HTMLDivElement>(null);
  const [pane, setPane] = useState<{ top: number; right: number; height: number } | null>(null);
  useEffect(() => {
    const el = root.current?.closest<HTMLElement>('.plugin-view') ?? root.current;
    if (!el || !open) return;
    let frame = 0;
    const measure = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const r = el.getBoundingClientRect();
        setPane({ top: r.top, right: window.innerWidth - r.right, height: r.height });
      });
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    el.style.transition = 'padding-right 0.42s cubic-bezier(0.22, 1, 0.36, 1)';
    el.style.paddingRight = `${drawerW + 8}px`;
    return () => {
      cancelAnimationFrame(frame);
      ro.disconnect();
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
      el.style.paddingRight = '';
    };
  }, [open, drawerW]);

  if (!mails.length) return <div className="plugin-view-empty">メールはありません。</div>;

  return (
    <div className="gmail-view" ref={root}>
      <div className="riv-toolbar">
        {mailChips(mails, overrides, typeof summaryTotal === 'number' ? summaryTotal : undefined).map((c) => (
          <button
            type="button"
            key={c.key || 'all'}
            className={`riv-chip tone-${c.tone}${filter === c.key ? ' on' : ''}`}
            title={c.key === '' ? '全件表示' : `「${c.text}」で絞り込み`}
            onClick={() => setFilter(c.key)}
          >
            {c.text}
          </button>
        ))}
        {filter !== '' && (
          <button type="button" className="riv-filter-clear" title="フィルターを解除" onClick={() => setFilter('')}>
            {`フィルター: ${filterName(filter)} ✕`}
          </button>
        )}
        {bulk.size > 0 ? (
          <span className="gmail-bulk-running">
            <span className="plugin-spinner" aria-hidden="true" />
            {`対応中… (${bulk.size})`}
            <button type="button" title="処理を中断する" onClick={stop}>
              ■ 停止
            </button>
          </span>
        ) : (
          (readIds.length > 0 || trashIds.length > 0) && (
            <button type="button" className="gmail-bulk" title="既読候補は既読化・削除候補はゴミ箱へ、まとめて実行" onClick={runBulk}>
              {`✓ まとめて対応 (既読 ${readIds.length} / 削除 ${trashIds.length})`}
            </button>
          )
        )}
        {unfetched.length > 0 && (
          <button type="button" className="gmail-fetch-bodies" title="表示中で本文が未取得のメールをまとめて取得" onClick={() => fetchBodies(unfetched)}>
            {`⬇ 内容取得 (${unfetched.length})`}
          </button>
        )}
      </div>
      {shown.length === 0 ? (
        <div className="plugin-view-empty">{`「${filterName(filter)}」に該当するメールはありません。`}</div>
      ) : (
        <ul className="gmail-list">
          {shown.map((m) => {
            const label = effectiveLabel(m, overrides);
            const hasSummary = summaryOf(m.id) !== undefined;
            const cls = ['gmail-row', m.unread && 'unread', openId === m.id && 'active', bulk.has(m.id) && 'deleting', hasSummary && 'has-summary']
              .filter(Boolean)
              .join(' ');
            return (
              <li key={m.id} className={cls} data-id={m.id}>
                <div className="gmail-row-top">
                  <Linked href={m.url} title="Gmail で開く">
                    {senderName(m.from)}
                  </Linked>
                  <span className={m.unread ? 'gmail-badge unread' : 'gmail-badge read'}>{m.unread ? '未読' : '既読'}</span>
                  {label !== '通常' && (
                    <button
                      type="button"
                      className="riv-label-chip"
                      title={filter === label ? 'フィルター解除' : `「${label}」で絞り込み`}
                      onClick={() => setFilter(filter === label ? '' : label)}
                    >
                      {label}
                    </button>
                  )}
                  {hasSummary && <span className="gmail-has-summary">✦ 要約あり</span>}
                  <span className="gmail-date">{mailDate(m.date)}</span>
                </div>
                <div className="gmail-row-body" title="クリックで詳細を開く" onClick={() => openDrawer(m.id)}>
                  <div className="gmail-subject">{m.subject || '(件名なし)'}</div>
                  <div className="gmail-snippet">{m.snippet}</div>
                </div>
                <div className="gmail-row-actions">
                  {bulk.has(m.id) ? (
                    <span className="gmail-row-busy">
                      <span className="plugin-spinner" aria-hidden="true" />
                      対応中…
                    </span>
                  ) : (
                    <>
                      {!bodyOf(m) && (
                        <button
                          type="button"
                          disabled={fetching.has(m.id)}
                          title="このメールの本文を取得 (既読候補/削除候補は既定で未取得)"
                          onClick={() => fetchBodies([m.id])}
                        >
                          {fetching.has(m.id) ? '取得中…' : '⬇ 内容'}
                        </button>
                      )}
                      <button type="button" title="要約を表示" onClick={() => askSummary(m)}>
                        {hasSummary ? '✦ 要約' : '要約'}
                      </button>
                      {m.unread && (
                        <button
                          type="button"
                          title={label === '既読候補' ? '既読候補から外す' : '既読候補に入れる (まとめて対応で既読化)'}
                          onClick={() => setLabel(m, '既読候補')}
                        >
                          {label === '既読候補' ? '既読✓' : '既読'}
                        </button>
                      )}
                      <button
                        type="button"
                        className="danger"
                        title={label === '削除候補' ? '削除候補から外す' : '削除候補に入れる (まとめて対応でゴミ箱へ)'}
                        onClick={() => setLabel(m, '削除候補')}
                      >
                        {label === '削除候補' ? '削除✓' : '削除'}
                      </button>
                    </>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      )}
      <div className="plugin-view-hint">
        下の入力欄で自由に頼めます。込み入った見せ方は <b>Artifact タブ</b> で Claude が自由に生成します。
      </div>
      {open && pane && (
        <aside
          className={closing ? 'riv-drawer gmail-drawer closing' : 'riv-drawer gmail-drawer'}
          style={{ width: drawerW, top: pane.top, right: pane.right, height: pane.height, bottom: 'auto' }}
        >
          <div className="riv-drawer-resize" onMouseDown={startResize} />
          <div className="riv-drawer-head">
            <span>詳細</span>
            <button
              type="button"
              title="アシスタントに新規チャットを開く"
              onClick={() => {
                closeDrawer();
                window.dispatchEvent(new CustomEvent('korvane:open-assistant'));
              }}
            >
              💬 チャット
            </button>
            <button type="button" title="閉じる" onClick={closeDrawer}>
              ✕
            </button>
          </div>
          <div className="gmail-drawer-from">{senderName(open.from)}</div>
          <div className="gmail-drawer-subject">
            <Linked href={open.url}>{open.subject || '(件名なし)'}</Linked>
          </div>
          <div className="gmail-date">{mailDate(open.date)}</div>
          <div className="riv-tabs">
            <button type="button" className={tab === 'body' ? 'on' : ''} onClick={() => setTab('body')}>
              本文
            </button>
            <button type="button" className={tab === 'summary' ? 'on' : ''} onClick={() => setTab('summary')}>
              要約
            </button>
          </div>
          {tab === 'body' ? (
            <div className="gmail-drawer-body">
              {bodyOf(open) ? (
                <LinkText text={bodyOf(open)} />
              ) : fetching.has(open.id) ? (
                <span>
                  <span className="plugin-spinner" aria-hidden="true" />
                  本文を取得しています…
                </span>
              ) : (
                <>
                  <div>本文は未取得です（既読候補/削除候補は取得をスキップ）。</div>
                  <button type="button" onClick={() => fetchBodies([open.id])}>
                    ⬇ 内容取得
                  </button>
                </>
              )}
            </div>
          ) : (
            <div className="gmail-drawer-summary">
              <h4>要約</h4>
              {summaryOf(open.id) !== undefined ? (
                <>
                  <div>
                    <LinkText text={summaryOf(open.id)!} />
                  </div>
                  <button type="button" title="この送信者を自動要約から外し、この要約を削除します" onClick={() => removeSummary(open)}>
                    要約対象から削除
                  </button>
                </>
              ) : generating.has(open.id) ? (
                <span>
                  <span className="plugin-spinner" aria-hidden="true" />
                  要約を生成しています…
                </span>
              ) : (
                <button type="button" onClick={() => askSummary(open)}>
                  ✦ 要約を生成
                </button>
              )}
              <h4>抜粋</h4>
              <div>{open.snippet}</div>
            </div>
          )}
          <div className="riv-chat">
            {(() => {
              const ideas = Array.isArray(suggest?.[open.id])
                ? (suggest[open.id] as unknown[])
                    .filter((s): s is { q: string; a: string } => isObject(s) && typeof s.q === 'string' && typeof s.a === 'string')
                    .slice(0, 3)
                : [];
              return ideas.length ? (
                <div className="riv-suggest">
                  {ideas.map((s) => (
                    <button
                      type="button"
                      key={s.q}
                      title={s.q}
                      onClick={() => {
                        void appendChat(open, [
                          { role: 'user', text: s.q },
                          { role: 'assistant', text: s.a },
                        ]);
                        void addMemoryNote(noteDeps, session.cwd, `🗨 ${senderName(open.from)}「${open.subject}」について: ${s.q}`);
                      }}
                    >
                      {s.q}
                    </button>
                  ))}
                </div>
              ) : (
                <h4>💬 このメールについて聞く</h4>
              );
            })()}
            {(sending || messagesOf(chats, open.id).length > 0) && <div className="riv-chat-handle" title="ドラッグで高さ変更" onMouseDown={startChatResize} />}
            <div className="riv-chat-log" style={sending || messagesOf(chats, open.id).length ? { height: chatH } : undefined}>
              {messagesOf(chats, open.id).map((c, i) => (
                <div key={i} className={`riv-chat-msg ${c.role === 'user' ? 'user' : 'assistant'}`}>
                  <LinkText text={c.text} />
                </div>
              ))}
              {sending ? (
                <div className="riv-chat-msg pending">送信中…</div>
              ) : (
                messagesOf(chats, open.id).at(-1)?.role === 'user' && <div className="riv-chat-msg pending">応答を待っています…</div>
              )}
            </div>
            <form
              className="riv-chat-input"
              onSubmit={(e) => {
                e.preventDefault();
                send(open);
              }}
            >
              <input value={question} placeholder="このメールについて質問…" onChange={(e) => setQuestion(e.target.value)} />
              <button type="submit" disabled={!question.trim()}>
                送信
              </button>
            </form>
          </div>
        </aside>
      )}
    </div>
  );
}
