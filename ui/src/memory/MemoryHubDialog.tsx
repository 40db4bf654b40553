// The memory hub: every memory of the `claude` program by group, its file, the people graph,
// questions to the librarian, the rules switch and editor, and the user's own tabs.
import { useEffect, useMemo, useRef, useState } from 'react';
import {
  memoryAsk,
  memoryHubBuild,
  memoryHubRead,
  memoryHubScan,
  memoryHubTabDelete,
  memoryHubTabRead,
  memoryHubTabWrite,
  memoryRulesApply,
  memoryRulesRead,
  memoryRulesStatus,
  memoryRulesWrite,
  shownError,
} from '../ipc';
import { findMasterSession, useSessionStore } from '../store';
import { sessionOps } from '../sessions';
import { Icon } from '../common/Icon';
import { useLatest } from '../common/useLatest';
import { track } from '../analytics/track';
import {
  CLAMP,
  type CustomTab,
  type MemoryEntry,
  type MemoryGroup,
  type MemoryTree,
  defaultPage,
  designPrompt,
  entryCount,
  filterGroups,
  folderCandidates,
  folderLabel,
  frameDocument,
  guessFolder,
  layoutPeople,
  newTabId,
  nodeRadius,
  readRecentFolders,
  readTabs,
  referencesIn,
  stripFrontMatter,
  typeColor,
  writeTabs,
} from './model';
import { Markdown } from './markdown';
import './memory.css';
import { characterBook } from '../office/characters';
import { keyText } from '../common/shortcutTable';

type View = 'ask' | 'list' | 'people' | 'file' | 'rules' | string;

const BUILT_IN: Array<{ id: View; label: string; icon: string }> = [
  { id: 'ask', label: 'きく', icon: 'search' },
  { id: 'list', label: 'リスト', icon: 'list' },
  { id: 'people', label: '人間関係', icon: 'users' },
  { id: 'file', label: 'ファイル', icon: 'file' },
  { id: 'rules', label: 'ルール', icon: 'settings' },
];

const LOADING = '記憶を分析しています…';
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
const stopKeys = (e: React.KeyboardEvent) => e.stopPropagation();

function isTree(v: unknown): v is MemoryTree {
  return !!v && typeof v === 'object' && 'global' in v && Array.isArray((v as MemoryTree).projects);
}

export function MemoryHubDialog({ onClose }: { onClose: () => void }) {
  const [view, setView] = useState<View>('list');
  const [query, setQuery] = useState('');
  const [tree, setTree] = useState<MemoryTree | null>(null);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<MemoryEntry | null>(null);
  const [detail, setDetail] = useState('');
  const [tabs, setTabs] = useState<CustomTab[]>(() => readTabs(window.localStorage));
  const [building, setBuilding] = useState<'idle' | 'busy' | 'done'>('idle');
  const boxRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  const rescan = () =>
    memoryHubScan()
      .then((t) => setTree(isTree(t) ? t : null))
      .catch(() => setTree(null))
      .finally(() => setLoading(false));

  useEffect(() => {
    const s = useSessionStore.getState();
    s.pushOverlay();
    searchRef.current?.focus();
    void rescan();
    return () => useSessionStore.getState().popOverlay();
  }, []);

  const selectedRef = useLatest(selected);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      if (selectedRef.current) setSelected(null);
      else onClose();
    };
    const onMessage = (e: MessageEvent) => {
      const frame = boxRef.current?.querySelector('iframe');
      if (!frame || e.source !== frame.contentWindow) return;
      if ((e.data as { type?: unknown })?.type === 'korvane:blur') {
        frame.blur();
        window.focus();
        boxRef.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('message', onMessage);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('message', onMessage);
    };
  }, [onClose, selectedRef]);

  const groups = useMemo(() => filterGroups(tree, query), [tree, query]);
  const select = (e: MemoryEntry) => {
    setSelected(e);
    setDetail('');
    memoryHubRead(e.path).then(setDetail, (err) => setDetail(shownError(messageOf(err)).text));
  };
  const changeTabs = (next: CustomTab[]) => {
    setTabs(next);
    writeTabs(window.localStorage, next);
  };
  const addTab = () => {
    const tab = { id: newTabId(), name: `タブ ${tabs.length + 1}` };
    changeTabs([...tabs, tab]);
    setView(tab.id);
    track('ui_action', { control: 'memory', method: 'click' });
  };
  const build = () => {
    setBuilding('busy');
    memoryHubBuild()
      .then(() => {
        setBuilding('done');
        void rescan();
        setTimeout(() => setBuilding('idle'), 2600);
      })
      .catch(() => setBuilding('idle'));
  };

  const custom = tabs.find((t) => t.id === view);
  return (
    <div className="memory-hub-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="memory-hub" ref={boxRef} tabIndex={-1} role="dialog" aria-label="記憶ハブ">
        <header className="memory-hub-head">
          <Icon name="memory" />
          <span className="memory-hub-title">記憶ハブ</span>
          {tree && (
            <span className="memory-hub-counts">
              {tree.total} 件 · 共有 {tree.global.entries.length} · プロジェクト {tree.project_count}
            </span>
          )}
          <div className="memory-hub-tabs" role="tablist">
            {BUILT_IN.map((t) => (
              <button key={t.id} type="button" role="tab" aria-selected={view === t.id} className={view === t.id ? 'active' : ''} onClick={() => setView(t.id)}>
                <Icon name={t.icon} />
                {t.label}
              </button>
            ))}
            {tabs.map((t) => (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={view === t.id}
                className={view === t.id ? 'active' : ''}
                title={t.name}
                onClick={() => setView(t.id)}
              >
                <Icon name="grid" />
                {t.name || '無題'}
              </button>
            ))}
            <button type="button" className="memory-hub-add" aria-label="タブを追加" title="自作タブを追加" onClick={addTab}>
              <Icon name="plus" />
            </button>
          </div>
          <input
            ref={searchRef}
            className="memory-hub-search"
            placeholder="記憶を検索…"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={stopKeys}
          />
          <button
            type="button"
            className="memory-hub-build"
            title="全記憶を分析して HUB.md (横断レジストリ) を生成/更新"
            disabled={building === 'busy'}
            onClick={build}
          >
            {building === 'busy' ? '生成中…' : building === 'done' ? '生成しました ✓' : 'HUB.md を生成'}
          </button>
          <button type="button" className="memory-hub-close" title="閉じる (Esc)" onClick={onClose}>
            <Icon name="close" />
          </button>
        </header>
        <div className="memory-hub-body">
          {custom ? (
            <CustomTabView
              key={custom.id}
              tab={custom}
              tree={tree}
              onRename={(name) => changeTabs(tabs.map((t) => (t.id === custom.id ? { ...t, name } : t)))}
              onDelete={() => {
                changeTabs(tabs.filter((t) => t.id !== custom.id));
                void memoryHubTabDelete(custom.id).catch(() => undefined);
                setView('list');
              }}
            />
          ) : (
            <>
              <div className="memory-hub-main">
                {(view === 'list' || view === 'file') && <MemoryList groups={groups} loading={loading} query={query} selected={selected} onSelect={select} />}
                {view === 'people' && <MemoryGraph groups={groups} loading={loading} selected={selected} onSelect={select} />}
                {view === 'ask' && <LibrarianChat groups={groups} tree={tree} onSelect={select} />}
                {view === 'rules' && <RulesEditor />}
              </div>
              <Detail entry={selected} text={detail} raw={view === 'file'} />
            </>
          )}
        </div>
      </div>
    </div>
  );
}

function MemoryList(p: { groups: MemoryGroup[]; loading: boolean; query: string; selected: MemoryEntry | null; onSelect(e: MemoryEntry): void }) {
  if (p.loading) return <div className="memory-empty">{LOADING}</div>;
  if (!entryCount(p.groups)) return <div className="memory-empty">{p.query.trim() ? '一致する記憶がありません' : '記憶がまだありません'}</div>;
  return (
    <div className="memory-list">
      {p.groups.map((g) => (
        <section key={g.key + g.path} className="memory-group" data-group={g.key}>
          <h3 className={g.key === 'global' ? 'global' : ''}>
            {g.key === 'global' && <Icon name="globe" />}
            <span className="memory-group-label">{g.label}</span>
            <span className="memory-group-count">{g.entries.length}</span>
            <span className="memory-group-path" title={g.path}>
              {g.path}
            </span>
          </h3>
          {g.entries.map((e) => (
            <button key={e.path} type="button" className={p.selected?.path === e.path ? 'memory-item active' : 'memory-item'} onClick={() => p.onSelect(e)}>
              <span className="memory-dot" style={{ background: typeColor(e.type_) }} title={e.type_} />
              <span className="memory-name">{e.name}</span>
              {e.tag && <span className="memory-tag">{e.tag}</span>}
              <span className="memory-desc">{e.description}</span>
              {e.links.length > 0 && (
                <span className="memory-links" title={`${e.links.length} 件と関連`}>
                  <Icon name="link" />
                  {e.links.length}
                </span>
              )}
            </button>
          ))}
        </section>
      ))}
    </div>
  );
}

function Detail({ entry, text, raw }: { entry: MemoryEntry | null; text: string; raw: boolean }) {
  if (!entry) return <aside className="memory-detail memory-empty">記憶を選ぶと中身がここに出ます</aside>;
  return (
    <aside className="memory-detail">
      <div className="memory-detail-type" style={{ color: typeColor(entry.type_) }}>
        {entry.type_}
      </div>
      <h2>
        {entry.name}
        {entry.tag && <span className="memory-tag">{entry.tag}</span>}
      </h2>
      <p className="memory-detail-desc">{entry.description}</p>
      {entry.links.length > 0 && <p className="memory-detail-links">関連: {entry.links.map((l) => `[[${l}]]`).join('  ')}</p>}
      <pre className={raw ? 'memory-body raw' : 'memory-body'}>{raw ? text : stripFrontMatter(text)}</pre>
      <div className="memory-detail-path">{entry.path}</div>
    </aside>
  );
}

function MemoryGraph(p: { groups: MemoryGroup[]; loading: boolean; selected: MemoryEntry | null; onSelect(e: MemoryEntry): void }) {
  const layout = useMemo(() => layoutPeople(p.groups), [p.groups]);
  if (p.loading) return <div className="memory-empty">{LOADING}</div>;
  if (!layout.nodes.length) {
    return <div className="memory-empty">人物の記憶 (type: person) がまだありません。人を覚えると、ここに人間関係が育ちます。</div>;
  }
  return (
    <svg className="memory-graph" viewBox={layout.viewBox} preserveAspectRatio="xMidYMid meet">
      {layout.edges.map(([a, b], i) => {
        const from = layout.nodes[a],
          to = layout.nodes[b];
        return from && to ? <line key={i} x1={from.x} y1={from.y} x2={to.x} y2={to.y} /> : null;
      })}
      {layout.nodes.map((n) => {
        const r = nodeRadius(n.degree);
        return (
          <g
            key={n.entry.path}
            className={p.selected?.path === n.entry.path ? 'memory-node active' : 'memory-node'}
            data-name={n.entry.name}
            onClick={() => p.onSelect(n.entry)}
          >
            <circle cx={n.x} cy={n.y} r={r} fill={typeColor(n.entry.type_)} />
            <text x={n.x + r + 4} y={n.y + 4}>
              {n.entry.name}
            </text>
          </g>
        );
      })}
    </svg>
  );
}

interface ChatMessage {
  role: 'user' | 'librarian';
  text: string;
  task?: string;
  needsSession?: boolean;
}

function Answer({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  const long = [...text].length > CLAMP;
  return (
    <div className="memory-answer">
      <Markdown className="memory-answer-text" text={long && !open ? [...text].slice(0, CLAMP).join('') : text} />
      {long && (
        <button type="button" className="memory-more" onClick={() => setOpen(!open)}>
          {open ? '畳む' : '続きを読む'}
        </button>
      )}
    </div>
  );
}

function LibrarianChat(p: { groups: MemoryGroup[]; tree: MemoryTree | null; onSelect(e: MemoryEntry): void }) {
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [input, setInput] = useState('');
  const [pending, setPending] = useState(false);
  const sessionRef = useRef<string | null>(null);
  const logRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  useEffect(() => inputRef.current?.focus(), []);
  useEffect(() => {
    const log = logRef.current;
    if (log) log.scrollTop = log.scrollHeight;
  }, [messages, pending]);

  const send = async () => {
    const q = input.trim();
    if (!q || pending) return;
    setInput('');
    setMessages((m) => [...m, { role: 'user', text: q }]);
    setPending(true);
    try {
      const r = await memoryAsk(q, sessionRef.current);
      if (r.session_id) sessionRef.current = r.session_id;
      const text = r.is_error ? 'うまく答えられませんでした。もう一度試してください。' : r.answer || '(空の応答)';
      setMessages((m) => [...m, { role: 'librarian', text, task: q, needsSession: !r.is_error && r.needs_session }]);
    } catch (e) {
      setMessages((m) => [...m, { role: 'librarian', text: shownError(messageOf(e)).text }]);
    } finally {
      setPending(false);
    }
  };

  return (
    <div className="memory-chat">
      <div className="memory-chat-log" ref={logRef}>
        {messages.length === 0 && !pending && (
          <div className="memory-chat-hint">
            <p>記憶について、司書に聞けます。</p>
            <p>例:「MCPの話、どの記憶にあったっけ？」</p>
            <p>「netlifyのサブドメイン方針を教えて」</p>
            <p>「◯◯の記憶に△△を追記して」</p>
            <p>「◯◯を直して」「〜を作って」等の作業依頼は、既定で作業セッションを起こします (即答できる質問はそのまま答えます)。</p>
          </div>
        )}
        {messages.map((m, i) => (
          <div key={i} className={`memory-msg ${m.role}`}>
            {m.role === 'user' ? (
              <div className="memory-msg-text">{m.text}</div>
            ) : (
              <>
                <Answer text={m.text} />
                {m.task !== undefined && (
                  <div className="memory-refs">
                    {referencesIn(m.text, p.groups).map((e) => (
                      <button key={e.path} type="button" className="memory-ref" title={e.path} onClick={() => p.onSelect(e)}>
                        {e.name}
                      </button>
                    ))}
                  </div>
                )}
                {m.task !== undefined && <LauncherSlot task={m.task} auto={!!m.needsSession} tree={p.tree} />}
              </>
            )}
          </div>
        ))}
        {pending && <div className="memory-msg librarian pending">司書が記憶を調べています…</div>}
      </div>
      <div className="memory-chat-input">
        <textarea
          ref={inputRef}
          value={input}
          placeholder={keyText('記憶について聞く / 依頼する… (⌘⏎ で送信)')}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button type="button" disabled={pending || !input.trim()} onClick={() => void send()}>
          {pending ? '…' : '送る'}
        </button>
      </div>
    </div>
  );
}

function LauncherSlot({ task, auto, tree }: { task: string; auto: boolean; tree: MemoryTree | null }) {
  const [shown, setShown] = useState(auto);
  if (!shown) {
    return (
      <button type="button" className="memory-to-session" onClick={() => setShown(true)}>
        作業セッションにする →
      </button>
    );
  }
  return <WorkSessionLauncher task={task} auto={auto} tree={tree} />;
}

function WorkSessionLauncher({ task, auto, tree }: { task: string; auto: boolean; tree: MemoryTree | null }) {
  const candidates = useMemo(() => folderCandidates(tree, readRecentFolders(window.localStorage)), [tree]);
  const guess = useMemo(() => guessFolder(task, candidates), [task, candidates]);
  const [folder, setFolder] = useState(guess?.cwd ?? '');
  const [formShown, setFormShown] = useState(!auto);
  const [state, setState] = useState<'idle' | 'starting' | 'started' | 'undone'>('idle');
  const [error, setError] = useState('');
  const [started, setStarted] = useState<{ id: string; label: string } | null>(null);
  const running = useRef(false);

  const start = async (cwdIn: string) => {
    const cwd = cwdIn.trim();
    if (!cwd) {
      setFormShown(true);
      return;
    }
    if (running.current) return;
    running.current = true;
    setState('starting');
    setError('');
    const label = folderLabel(cwd);
    try {
      const rec = await sessionOps.startSession({ cwd, label, agentKind: characterBook.pickAgent(task), initialPrompt: task });
      if (!rec) {
        setError('起動できませんでした。');
        setFormShown(true);
        setState('idle');
        return;
      }
      const master = findMasterSession(useSessionStore.getState().sessions);
      if (master && master !== rec.id) useSessionStore.getState().setTeamParent(rec.id, master);
      setStarted({ id: rec.id, label });
      setState('started');
    } catch (e) {
      setError(messageOf(e));
      setFormShown(true);
      setState('idle');
    } finally {
      running.current = false;
    }
  };

  const autoStarted = useRef(false);
  useEffect(() => {
    if (!auto || autoStarted.current) return;
    autoStarted.current = true;
    void start(guess?.cwd ?? '');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (state === 'started' && started) {
    return (
      <div className="memory-launcher">
        「{started.label}」で作業セッションを起動しました。最初の指示を送っています。
        <button
          type="button"
          onClick={() => {
            void sessionOps.closeSession(started.id);
            setState('undone');
          }}
        >
          取り消す
        </button>
      </div>
    );
  }
  if (state === 'undone') return <div className="memory-launcher dim">セッションを取り消しました。</div>;
  if (state === 'starting' && !formShown) return <div className="memory-launcher dim">作業セッションを起動中…</div>;
  if (!formShown) {
    return (
      <button type="button" className="memory-launch-show" onClick={() => setFormShown(true)}>
        ▶ このタスクでセッションを起動
      </button>
    );
  }
  return (
    <div className="memory-launcher form">
      <div className="memory-launcher-caption">どこで作業しますか？ (cwd)</div>
      <div className="memory-launcher-candidates">
        {candidates.map((c) => (
          <button key={c.cwd} type="button" title={c.cwd} className={c.cwd === folder.trim() ? 'active' : ''} onClick={() => setFolder(c.cwd)}>
            {c.label}
          </button>
        ))}
      </div>
      <input
        className="memory-launcher-folder"
        value={folder}
        placeholder="/Users/you/dev/project"
        onChange={(e) => setFolder(e.target.value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') void start(folder);
        }}
      />
      {error && (
        <div className="memory-launcher-error" title={error}>
          {shownError(error).text}
        </div>
      )}
      <button type="button" disabled={state === 'starting' || !folder.trim()} onClick={() => void start(folder)}>
        {state === 'starting' ? '起動中…' : '起動'}
      </button>
      <button type="button" disabled={state === 'starting'} onClick={() => setFormShown(false)}>
        やめる
      </button>
    </div>
  );
}

function RulesEditor() {
  const [text, setText] = useState<string | null>(null);
  const [on, setOn] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [saved, setSaved] = useState(false);
  useEffect(() => {
    void Promise.all([memoryRulesRead().catch(() => ''), memoryRulesStatus().catch(() => false)]).then(([t, s]) => {
      setText(t);
      setOn(s);
    });
  }, []);
  if (text === null) return <div className="memory-empty">読み込み中…</div>;
  const toggle = (next: boolean) => {
    const before = on;
    setOn(next);
    memoryRulesApply(next).then(setOn, () => setOn(before));
  };
  const save = () => {
    memoryRulesWrite(text).then(
      () => {
        setDirty(false);
        setSaved(true);
        setTimeout(() => setSaved(false), 1800);
      },
      () => undefined,
    );
  };
  return (
    <div className="memory-rules">
      <label className={on ? 'memory-switch on' : 'memory-switch'}>
        <input type="checkbox" checked={on} onChange={(e) => toggle(e.target.checked)} />
        <span>
          <b>全セッションで自動保存を有効にする</b>
          <br />
          {on ? '有効。どのディレクトリで作業しても、下のルールに沿って指示なしで覚えます。' : '無効。今は覚えるよう指示した時だけ保存されます。'}
        </span>
      </label>
      <div className="memory-rules-head">
        <h3>覚え方のルール（RULES.md）</h3>
        <button type="button" disabled={!dirty} onClick={save}>
          {saved ? '保存しました ✓' : '保存'}
        </button>
      </div>
      <textarea
        className="memory-rules-text"
        spellCheck={false}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setDirty(true);
        }}
        onKeyDown={stopKeys}
      />
      <p className="memory-rules-note">
        このルールは `~/.claude/memory-hub/RULES.md`。有効化すると CLAUDE.md に読み込み指示が入ります（マーカーで囲むので、無効化でいつでも外れます）。
      </p>
    </div>
  );
}

function CustomTabView(p: { tab: CustomTab; tree: MemoryTree | null; onRename(name: string): void; onDelete(): void }) {
  const [page, setPage] = useState<string | null>(null);
  const [frameKey, setFrameKey] = useState(0);
  const [request, setRequest] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const sessionRef = useRef<string | null>(null);
  const treeAtBuild = useMemo(() => p.tree, [frameKey, page === null]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    let live = true;
    memoryHubTabRead(p.tab.id)
      .then((html) => {
        if (!live) return;
        if (html.trim()) setPage(html);
        else {
          const d = defaultPage(p.tab.name);
          setPage(d);
          void memoryHubTabWrite(p.tab.id, d).catch(() => undefined);
        }
      })
      .catch(() => live && setPage(defaultPage(p.tab.name)));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [p.tab.id]);

  const reload = async () => {
    try {
      const html = await memoryHubTabRead(p.tab.id);
      if (html.trim()) setPage(html);
    } catch {
      // The frame is rebuilt below in any case.
    }
    setFrameKey((k) => k + 1);
  };

  const design = async () => {
    const req = request.trim();
    if (!req || busy) return;
    setBusy(true);
    setError('');
    try {
      const file = await memoryHubTabWrite(p.tab.id, page ?? defaultPage(p.tab.name));
      const r = await memoryAsk(designPrompt(file, req), sessionRef.current);
      if (r.session_id) sessionRef.current = r.session_id;
      if (r.is_error) setError(r.answer || '生成に失敗しました');
      setRequest('');
      await reload();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="memory-custom">
      <div className="memory-custom-bar">
        <input aria-label="タブ名" value={p.tab.name} onChange={(e) => p.onRename(e.target.value)} onKeyDown={stopKeys} />
        <button type="button" title="再読み込み" onClick={() => void reload()}>
          <Icon name="refresh" />
        </button>
        <button type="button" className="danger" title="このタブを削除" onClick={p.onDelete}>
          <Icon name="kill" />
          削除
        </button>
      </div>
      {page !== null ? (
        <iframe key={frameKey} className="memory-custom-frame" title="自作タブ" sandbox="allow-scripts" srcDoc={frameDocument(treeAtBuild, page)} />
      ) : (
        <div className="memory-custom-frame" />
      )}
      <div className="memory-custom-design">
        <input
          value={request}
          disabled={busy}
          placeholder="このタブのデザインを依頼（例: 記憶の種類を円グラフで、プロジェクト別に一覧…）"
          onChange={(e) => setRequest(e.target.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === 'Enter') void design();
          }}
        />
        <button type="button" disabled={busy || !request.trim()} onClick={() => void design()}>
          {busy ? '作成中…' : '依頼'}
        </button>
      </div>
      {error && (
        <div className="memory-custom-error" title={error}>
          {shownError(error).text}
        </div>
      )}
    </div>
  );
}
