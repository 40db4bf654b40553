// The view of a plugin session: the workspace's state.json rendered through the plugin's
// renderer, in one of three forms (sidebar card, in-app browser, full view with header and tabs).
import { useEffect, useRef, useState } from 'react';
import { useSessionStore, usePluginUiValue, type SessionRecord } from '../store';
import { AudioTab } from '../audio';
import { MediaPage } from '../media/MediaPage';
import { ArtifactFrame, ArtifactSession, type ArtifactMessage } from './ArtifactFrame';
import { AssistantDock, AssistantToggle, PluginComposer } from './ChatDock';
import { FeaturesTab } from './FeaturesTab';
import { PluginIconEditor } from './PluginIconEditor';
import { TabShell } from './TabShell';
import { pluginIdOfPath } from './catalog';
import { isReportView, rendererFor, type PluginRenderer } from './renderers';
import { AUTO_REFRESH_OFF_PROMPT, INTERVAL_EVENT, REFRESH_INTERVALS, chooseInterval, countdownText, readInterval, readNextRefresh } from './autoRefresh';
import { createDir, pluginDeleteFile, sessionWrite, writeTextFile } from '../ipc';
import { typePrompt } from './promptTyper';
import { useFileWatch, useJsonFileWatch } from './useFileWatch';
import { NoteTab } from './notes/NoteTab';
import { isPageList, isStateObject, newPageId, workspaceJson, type PageEntry, type PluginState } from './workspaceFiles';
import './plugins.css';

export const DEFAULT_REFRESH_PROMPT = '最新の情報を取得し直して state.json を更新してください。';
export const RETRY_PROMPT = 'もう一度実行してください。CLAUDE.md の手順に従い state.json も更新を忘れず。';
export { ARTIFACT_REFRESH_PROMPT } from './artifactBridge';
export const REFRESH_WAIT_MS = 120_000;

const MEMORY_TAB = '__memory__';
const ARTIFACT_TAB = '__artifact__';
const ADD_TAB = '__addtab__';
const FEATURES_TAB = '__features__';

export function isPluginSession(cwd: string): boolean {
  return pluginIdOfPath(cwd) !== null;
}

/// The time of day of an ISO date-time in local time; null when there is none.
export function updatedLabel(updatedAt: unknown): string | null {
  if (typeof updatedAt !== 'string' || !updatedAt) return null;
  const t = new Date(updatedAt);
  if (Number.isNaN(t.getTime())) return null;
  return `更新 ${t.toLocaleTimeString()}`;
}

const folderOf = (cwd: string) => cwd.replace(/\/+$/, '');

export function PluginView({ session, sidebar = false, tile = false }: { session: SessionRecord; sidebar?: boolean; tile?: boolean }) {
  const pluginId = pluginIdOfPath(session.cwd);
  if (pluginId === null) return null;
  const renderer = rendererFor(pluginId);
  if (sidebar) return <SidebarForm session={session} renderer={renderer} />;
  if (renderer.browser) return null;
  return <FullView session={session} renderer={renderer} tile={tile} />;
}

function useStateJson(session: SessionRecord): PluginState | null {
  return useJsonFileWatch(`${folderOf(session.cwd)}/state.json`, isStateObject);
}

function SidebarForm({ session, renderer }: { session: SessionRecord; renderer: PluginRenderer }) {
  const state = useStateJson(session);
  if (renderer.renderSidebar) return <>{renderer.renderSidebar({ state, session })}</>;
  return <PluginSidebarCard icon={renderer.icon} iconUrl={renderer.iconUrl} title={renderer.title} footer={updatedLabel(state?.updated_at) ?? undefined} />;
}

export interface SidebarStat {
  value: string | number;
  unit?: string;
  tone?: 'dim' | 'ok' | 'alert';
}

/// A notice text longer than 42 characters is cut there, trailing blanks removed, no ellipsis.
export function noticeText(text: string): string {
  const chars = [...text];
  return chars.length > 42 ? chars.slice(0, 42).join('').replace(/\s+$/, '') : text;
}

export function PluginSidebarCard(p: {
  icon: string;
  iconUrl?: string;
  title: string;
  stat?: SidebarStat;
  notice?: { label?: string; text: string; tone?: string };
  lines?: Array<{ text: string; dim?: boolean }>;
  footer?: string;
  children?: React.ReactNode;
}) {
  return (
    <div className="plugin-card">
      <div className="plugin-card-head">
        <PluginIcon icon={p.icon} iconUrl={p.iconUrl} size={18} />
        <span className="plugin-card-title">{p.title}</span>
      </div>
      {p.children}
      {p.stat && (
        <div className={`plugin-card-stat tone-${p.stat.tone ?? 'dim'}`}>
          <span className="plugin-card-value">{p.stat.value}</span>
          {p.stat.unit && <span className="plugin-card-unit">{p.stat.unit}</span>}
        </div>
      )}
      {p.notice && (
        <div className={p.notice.tone === 'alert' ? 'plugin-card-notice alert' : 'plugin-card-notice'}>
          {p.notice.label && <span className="plugin-card-notice-label">{p.notice.label}</span>}
          <span className="plugin-card-notice-text">{noticeText(p.notice.text)}</span>
        </div>
      )}
      {p.lines?.map((l, i) => (
        <div key={i} className={l.dim ? 'plugin-card-line dim' : 'plugin-card-line'}>
          {l.text}
        </div>
      ))}
      {p.footer && <div className="plugin-card-footer">{p.footer}</div>}
    </div>
  );
}

export function PluginIcon({ icon, iconUrl, size }: { icon: string; iconUrl?: string; size: number }) {
  return iconUrl ? (
    <img className="plugin-icon" src={iconUrl} alt="" width={size} height={size} />
  ) : (
    <span className="plugin-icon" style={{ fontSize: size * 0.8 }}>
      {icon}
    </span>
  );
}

/// "↻ 更新" that reads "更新中…" from sending its prompt until `updated_at` moves, or 120 s; the
/// automatic refresh interval of the plugin beside it, with the countdown to the next one.
function RefreshButton({ sessionId, pluginId, updatedAt, prompt }: { sessionId: string; pluginId: string; updatedAt: unknown; prompt: string }) {
  const [waitingFrom, setWaitingFrom] = useState<{ at: unknown } | null>(null);
  const [interval, setIntervalMs] = useState(() => readInterval(window.localStorage, pluginId) ?? 0);
  useEffect(() => {
    if (waitingFrom && waitingFrom.at !== updatedAt) setWaitingFrom(null);
  }, [updatedAt, waitingFrom]);
  useEffect(() => {
    if (!waitingFrom) return;
    const t = setTimeout(() => setWaitingFrom(null), REFRESH_WAIT_MS);
    return () => clearTimeout(t);
  }, [waitingFrom]);
  return (
    <span className="plugin-refresh-control">
      <button
        type="button"
        className="plugin-refresh"
        title="今すぐ再取得"
        disabled={waitingFrom !== null}
        onClick={() => {
          setWaitingFrom({ at: updatedAt });
          void typePrompt(sessionId, prompt);
        }}
      >
        {waitingFrom ? '更新中…' : '↻ 更新'}
      </button>
      <select
        className="plugin-refresh-interval"
        title="自動更新の間隔"
        value={interval}
        onChange={(e) => {
          const ms = Number(e.target.value);
          chooseInterval(window.localStorage, pluginId, ms, Date.now());
          setIntervalMs(ms);
          window.dispatchEvent(new CustomEvent(INTERVAL_EVENT, { detail: { pluginId, ms } }));
          if (ms === 0) {
            void sessionWrite(sessionId, '\u001b', 'system').catch(() => undefined);
            void typePrompt(sessionId, AUTO_REFRESH_OFF_PROMPT);
          }
        }}
      >
        {REFRESH_INTERVALS.map((r) => (
          <option key={r.minutes} value={r.minutes * 60_000}>
            {r.label}
          </option>
        ))}
      </select>
      {interval > 0 && !waitingFrom && <RefreshCountdown pluginId={pluginId} />}
    </span>
  );
}

/// "次回更新まで …" for a plugin with an interval; nothing when it is off.
export function RefreshCountdown({ pluginId, running = false, className = '' }: { pluginId: string; running?: boolean; className?: string }) {
  const [on, setOn] = useState(() => readInterval(window.localStorage, pluginId) !== null);
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const onInterval = (e: Event) => {
      const d = (e as CustomEvent<{ pluginId?: string; ms?: number }>).detail;
      if (d?.pluginId === pluginId) setOn((d.ms ?? 0) > 0);
    };
    const onStorage = (e: StorageEvent) => {
      if (e.key === `korvane.plugin.refresh.${pluginId}.v1`) setOn(readInterval(window.localStorage, pluginId) !== null);
    };
    window.addEventListener(INTERVAL_EVENT, onInterval);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener(INTERVAL_EVENT, onInterval);
      window.removeEventListener('storage', onStorage);
    };
  }, [pluginId]);
  const next = on ? readNextRefresh(window.localStorage, pluginId) : null;
  const left = next === null ? Infinity : next - now;
  useEffect(() => {
    if (!on) return;
    const t = setTimeout(() => setNow(Date.now()), left <= 90_000 ? 1000 : 15_000);
    return () => clearTimeout(t);
  }, [on, now, left]);
  if (!on) return null;
  if (running) return <span className={`plugin-countdown updating ${className}`}>⟳ 更新中…</span>;
  const text = countdownText(next, now);
  return text ? <span className={`plugin-countdown ${className}`}>{text}</span> : null;
}

interface Tab {
  id: string;
  label: string;
  icon: string;
  page?: PageEntry;
}

export function defaultPages(notesMode: boolean): PageEntry[] {
  return notesMode ? [{ id: 'n1', label: 'ノート', file: 'notes/n1.md', type: 'wysiwyg' }] : [{ id: 'main', label: 'ホーム', file: 'artifact.html' }];
}

function FullView({ session, renderer, tile }: { session: SessionRecord; renderer: PluginRenderer; tile: boolean }) {
  const folder = folderOf(session.cwd);
  const state = useStateJson(session);
  const report = isReportView(renderer, state);
  const refreshPrompt = renderer.refreshPrompt ?? DEFAULT_REFRESH_PROMPT;
  const updated = updatedLabel(state?.updated_at);

  const pagesFile = useJsonFileWatch(renderer.isCustom ? `${folder}/pages.json` : null, isPageList);
  const pages: PageEntry[] = renderer.isCustom ? (pagesFile && pagesFile.length ? pagesFile : defaultPages(Boolean(renderer.notesMode))) : [];
  const tabs: Tab[] = renderer.isCustom
    ? [
        ...pages.map((p) => ({ id: p.id, label: p.label, icon: '▤', page: p })),
        { id: ADD_TAB, label: '＋', icon: '' },
        ...(renderer.notesMode ? [] : [{ id: FEATURES_TAB, label: '機能', icon: '▦' }]),
        { id: MEMORY_TAB, label: '記憶', icon: '🧠' },
      ]
    : [
        ...(renderer.expertTabs ?? []).map((t) => ({ id: t.id, label: t.label, icon: t.icon })),
        { id: MEMORY_TAB, label: '記憶', icon: '🧠' },
        { id: ARTIFACT_TAB, label: 'Artifact', icon: '✦' },
      ];
  const [storedTab, setActiveTab] = usePluginUiValue<string>(session.id, 'activeTab', '');
  const activeId = tabs.some((t) => t.id === storedTab && t.id !== ADD_TAB) ? storedTab : (tabs[0]?.id ?? MEMORY_TAB);
  const [adding, setAdding] = useState(false);
  const [sidebarNote, setSidebarNote] = usePluginUiValue<string>(session.id, 'sidebarNote', '');
  const [assistantOpen, setAssistantOpen] = usePluginUiValue<boolean>(session.id, 'assistantOpen', false);
  useEffect(() => {
    const onOpen = () => setAssistantOpen(true);
    window.addEventListener('korvane:open-assistant', onOpen);
    return () => window.removeEventListener('korvane:open-assistant', onOpen);
  });

  // Tab events of the window: open a named tab, and cycle the main session's tabs.
  const tabIds = tabs.map((t) => t.id).join('\n');
  useEffect(() => {
    const ids = tabIds.split('\n');
    const open = (e: Event) => {
      const id = (e as CustomEvent<{ tabId?: string }>).detail?.tabId;
      if (id && ids.includes(id)) setActiveTab(id);
    };
    const cycle = (e: Event) => {
      if (useSessionStore.getState().mainId !== session.id) return;
      const candidates = ids.filter((t) => t !== ADD_TAB);
      const n = candidates.length;
      if (n < 2) return;
      const i = Math.max(0, candidates.indexOf(activeId));
      const d = (e as CustomEvent<{ dir?: number }>).detail?.dir ?? 1;
      setActiveTab(candidates[(((i + d) % n) + n) % n]!);
    };
    window.addEventListener('korvane:open-tab', open);
    window.addEventListener('korvane:cycle-tab', cycle);
    return () => {
      window.removeEventListener('korvane:open-tab', open);
      window.removeEventListener('korvane:cycle-tab', cycle);
    };
  }, [tabIds, activeId, session.id, setActiveTab]);

  // The frames answer their pages through the bridge of this session.
  const onArtifactMessage = (_m: ArtifactMessage) => undefined;

  async function writePages(next: PageEntry[]): Promise<boolean> {
    try {
      await writeTextFile(`${folder}/pages.json`, workspaceJson(next));
      return true;
    } catch (err) {
      console.warn('[plugin] pages.json write failed', err);
      return false;
    }
  }

  async function addPage(name: string, type: NonNullable<PageEntry['type']>) {
    const id = newPageId(
      name,
      pages.map((p) => p.id),
    );
    const file = type === 'viewer' || type === 'audio' ? '' : type === 'html' ? `page-${id}.html` : `notes/${id}.md`;
    if (!(await writePages([...pages, { id, label: name, file, type }]))) return;
    try {
      if (type === 'note' || type === 'wysiwyg') {
        await createDir(`${folder}/notes`);
        await writeTextFile(`${folder}/${file}`, '');
      } else if (type === 'html') {
        await writeTextFile(`${folder}/${file}`, pagePlaceholder(name));
        void typePrompt(
          session.id,
          `新しいタブ「${name}」(file: ${file}) を作りました。pages.json にも登録済みです。このタブに表示すべき内容を CLAUDE.md/memory.md/ユーザーの依頼から判断し、${file} に自己完結HTMLで生成してください。不明なら次の依頼を待つプレースホルダのままで構いません。質問・選択肢は出さないこと。`,
        );
      }
    } catch (err) {
      console.warn('[plugin] page file write failed', err);
    }
    setAdding(false);
    setActiveTab(id);
  }

  async function deletePage(page: PageEntry) {
    if (pages.length <= 1) {
      window.alert('最後のタブは削除できません。');
      return;
    }
    const media = page.type === 'viewer' || page.type === 'audio';
    const detail = media ? '(保存したファイルは media フォルダに残ります)' : `このタブの内容 (${page.file}) は完全に削除され、二度と元に戻せません。`;
    if (!window.confirm(`タブ「${page.label}」を削除します。\n${detail}\n\n削除しますか？`)) return;
    const rest = pages.filter((p) => p !== page);
    if (!(await writePages(rest))) return;
    const pid = pluginIdOfPath(session.cwd);
    if (pid && page.file && page.file !== 'artifact.html' && !media) {
      await pluginDeleteFile(pid, page.file).catch((err: unknown) => console.warn('[plugin] delete page file failed', err));
    }
    if (activeId === page.id) setActiveTab(rest[0]?.id ?? MEMORY_TAB);
  }

  async function renamePage(page: PageEntry, label: string) {
    const name = label.trim();
    if (!name) return;
    await writePages(pages.map((p) => (p === page ? { ...p, label: name } : p)));
  }

  const active = tabs.find((t) => t.id === activeId);
  const [visited, setVisited] = useState<string[]>([]);
  useEffect(() => {
    if (active?.page && isFramePage(active.page)) setVisited((v) => (v.includes(activeId) ? v : [...v, activeId]));
  }, [active?.page, activeId]);
  const expert = renderer.expertTabs?.find((t) => t.id === activeId);

  return (
    <div className="plugin-view" data-plugin={renderer.pluginId} data-view={typeof state?.view === 'string' ? state.view : 'none'}>
      {!tile && (
        <div className="plugin-header">
          {renderer.isCustom ? (
            <PluginIconEditor folder={folder} fallback={renderer.icon} />
          ) : (
            <PluginIcon icon={renderer.icon} iconUrl={renderer.iconUrl} size={30} />
          )}
          <span className="plugin-title">{renderer.title}</span>
          <PluginComposer
            session={session}
            activeTab={active && active.id !== MEMORY_TAB ? { id: active.id, label: active.label } : null}
            onSent={() => setAssistantOpen(true)}
          />
          <AssistantToggle folder={folder} open={assistantOpen} toggle={() => setAssistantOpen(!assistantOpen)} />
          <span className="plugin-header-gap" />
          {report && <RefreshButton sessionId={session.id} pluginId={renderer.pluginId} updatedAt={state?.updated_at} prompt={refreshPrompt} />}
          {updated && <span className="plugin-updated">{updated}</span>}
        </div>
      )}
      <div className="plugin-columns">
        <div className="plugin-body">
          {state === null && <div className="plugin-wait">⟳ state.json を待機中…</div>}
          {state?.view === 'loading' && (
            <div className="plugin-wait">
              ⟳ Claude が処理中…{' '}
              <button type="button" className="plugin-plain-btn" onClick={() => void typePrompt(session.id, refreshPrompt)}>
                ↻ 進まない時は再取得
              </button>
            </div>
          )}
          {state?.view === 'setup_needed' &&
            (renderer.renderSetup ? renderer.renderSetup(session) : <div className="plugin-note">セットアップが必要です。</div>)}
          {state?.view === 'error' && (
            <div className="plugin-error">
              <b>エラー</b>
              <pre>{typeof state.error === 'string' && state.error ? state.error : '(no message)'}</pre>
              <button type="button" onClick={() => void typePrompt(session.id, RETRY_PROMPT)}>
                ↻ もう一度試す
              </button>
            </div>
          )}
          {report && (
            <>
              <div className="plugin-tabs" role="tablist">
                {tabs.map((t) =>
                  t.id === ADD_TAB ? (
                    <button
                      key={t.id}
                      type="button"
                      className={adding ? 'plugin-tab add active' : 'plugin-tab add'}
                      title="新しいタブ(ページ)を追加"
                      onClick={() => setAdding((a) => !a)}
                    >
                      ＋
                    </button>
                  ) : (
                    <TabButton
                      key={t.id}
                      tab={t}
                      active={t.id === activeId}
                      onPick={() => setActiveTab(t.id)}
                      onRename={t.page ? (label) => void renamePage(t.page!, label) : undefined}
                      onDelete={t.page ? () => void deletePage(t.page!) : undefined}
                      sidebar={
                        renderer.notesMode && t.page
                          ? { shown: sidebarNote === t.id, toggle: () => setSidebarNote(sidebarNote === t.id ? '' : t.id) }
                          : undefined
                      }
                    />
                  ),
                )}
                <span className="plugin-tabs-extra">{renderer.tabBarExtra?.({ session, state })}</span>
              </div>
              {adding && <NewPageForm notesMode={Boolean(renderer.notesMode)} onSubmit={(n, type) => void addPage(n, type)} />}
              <ArtifactSession.Provider value={session}>
                <div className="plugin-tab-area">
                  {activeId === MEMORY_TAB ? (
                    <MemoryTab folder={folder} />
                  ) : activeId === FEATURES_TAB ? (
                    <FeaturesTab />
                  ) : activeId === ARTIFACT_TAB ? (
                    <TabShell>
                      <ArtifactFrame path={`${folder}/artifact.html`} onMessage={onArtifactMessage} />
                    </TabShell>
                  ) : expert ? (
                    expert.render({ state, session })
                  ) : active?.page && !isFramePage(active.page) ? (
                    <TabShell key={active.page.id} keyboardEntry={active.page.type !== 'audio'}>
                      <PageBody session={session} folder={folder} page={active.page} onMessage={onArtifactMessage} />
                    </TabShell>
                  ) : null}
                  {/* Artifact pages stay loaded once visited, hidden while another tab shows, so
                  that switching back neither tears a document down nor builds it again. */}
                  {pages
                    .filter((p) => isFramePage(p) && (p.id === activeId || visited.includes(p.id)))
                    .map((p) => (
                      <div key={p.id} className="plugin-page-slot" hidden={p.id !== activeId}>
                        <TabShell>
                          <PageBody session={session} folder={folder} page={p} onMessage={onArtifactMessage} />
                        </TabShell>
                      </div>
                    ))}
                </div>
              </ArtifactSession.Provider>
            </>
          )}
        </div>
        {!tile && <AssistantDock session={session} open={assistantOpen} close={() => setAssistantOpen(false)} />}
      </div>
    </div>
  );
}

function TabButton({
  tab,
  active,
  onPick,
  onRename,
  onDelete,
  sidebar,
}: {
  tab: Tab;
  active: boolean;
  onPick(): void;
  onRename?: (label: string) => void;
  onDelete?: () => void;
  sidebar?: { shown: boolean; toggle(): void };
}) {
  const [editing, setEditing] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const key = (e: KeyboardEvent) => e.key === 'Escape' && close();
    const outside = (e: MouseEvent) => !(e.target as Element).closest?.('.plugin-tab-menu') && close();
    window.addEventListener('mousedown', outside);
    window.addEventListener('wheel', close);
    window.addEventListener('keydown', key);
    return () => {
      window.removeEventListener('mousedown', outside);
      window.removeEventListener('wheel', close);
      window.removeEventListener('keydown', key);
    };
  }, [menu]);
  if (editing) {
    const commit = () => {
      setEditing(false);
      onRename?.(input.current?.value ?? '');
    };
    return (
      <input
        ref={input}
        className="plugin-tab-rename"
        defaultValue={tab.label}
        autoFocus
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.nativeEvent.isComposing) commit();
          else if (e.key === 'Escape') setEditing(false);
        }}
      />
    );
  }
  return (
    <>
      <button
        type="button"
        role="tab"
        data-tab-id={tab.id}
        className={active ? 'plugin-tab active' : 'plugin-tab'}
        title={onRename ? 'ダブルクリックで名前変更 / 右クリックでメニュー' : undefined}
        onClick={onPick}
        onDoubleClick={() => {
          if (!onRename) return;
          onPick();
          setEditing(true);
        }}
        onContextMenu={(e) => {
          if (!onRename) return;
          e.preventDefault();
          onPick();
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      >
        {tab.icon && <span className="plugin-tab-icon">{tab.icon}</span>}
        {tab.label}
      </button>
      {menu && (
        <div className="plugin-tab-menu" style={{ left: menu.x, top: menu.y }}>
          <button type="button" onClick={() => (setMenu(null), setEditing(true))}>
            名前を変更
          </button>
          <button
            type="button"
            title="このタブの内部リンクをコピー (ノートに貼るとクリックで開ける)"
            onClick={() => {
              setMenu(null);
              void navigator.clipboard.writeText(`korvane://note/${tab.id}`).catch((err: unknown) => console.warn('[plugin] clipboard failed', err));
            }}
          >
            URL をコピー
          </button>
          {sidebar && (
            <button type="button" title="プレビューサイドバー (サムネイル) にこのノートの中身を表示する" onClick={() => (setMenu(null), sidebar.toggle())}>
              {sidebar.shown ? '✓ プレビューサイドバーで表示' : 'プレビューサイドバーで表示'}
            </button>
          )}
          <button type="button" className="danger" onClick={() => (setMenu(null), onDelete?.())}>
            削除（二度と戻せません）
          </button>
        </div>
      )}
    </>
  );
}

const PAGE_TYPES: Array<{ type: NonNullable<PageEntry['type']>; label: string; tip: string; notes: boolean }> = [
  { type: 'wysiwyg', label: 'リッチテキスト', tip: '見たまま編集 (Notion 風 / 中身は Markdown)', notes: true },
  { type: 'note', label: 'マークダウン', tip: 'Markdown エディタ + ライブプレビュー', notes: true },
  { type: 'html', label: 'アーティファクト', tip: '自作 HTML (Claude が生成)', notes: false },
  { type: 'viewer', label: 'ビューア', tip: '画像/PDF をドロップして見るネイティブビューア', notes: false },
  { type: 'audio', label: 'オーディオ', tip: '音声をドロップして A-Bループ等で再生するプレイヤー', notes: false },
];
const TYPE_LABELS = new Set(PAGE_TYPES.map((t) => t.label));

function NewPageForm({ notesMode, onSubmit }: { notesMode: boolean; onSubmit(name: string, type: NonNullable<PageEntry['type']>): void }) {
  const [type, setType] = useState<NonNullable<PageEntry['type']>>('wysiwyg');
  const [name, setName] = useState('リッチテキスト');
  const trimmed = name.trim();
  return (
    <form
      className="plugin-new-page"
      onSubmit={(e) => {
        e.preventDefault();
        if (trimmed) onSubmit(trimmed, type);
      }}
    >
      {PAGE_TYPES.filter((t) => t.notes || !notesMode).map((t) => (
        <button
          key={t.type}
          type="button"
          title={t.tip}
          className={t.type === type ? 'plugin-type active' : 'plugin-type'}
          onClick={() => {
            setType(t.type);
            if (!name.trim() || TYPE_LABELS.has(name)) setName(t.label);
          }}
        >
          {t.label}
        </button>
      ))}
      <input
        autoFocus
        value={name}
        placeholder={type === 'viewer' ? 'タブ名 (例: 資料 / スクショ)' : 'タブ名 (例: グラフ / 今日のまとめ)'}
        onChange={(e) => setName(e.target.value)}
      />
      <button type="submit" disabled={!trimmed}>
        追加
      </button>
    </form>
  );
}

export function pagePlaceholder(name: string): string {
  const safe = name.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]!);
  return `<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0;font-family:system-ui,sans-serif;color:#cdd9e0"><div style="display:flex;align-items:center;justify-content:center;min-height:100vh"><div style="opacity:0.6;padding:24px;text-align:center">「${safe}」タブを準備中…<br>上の入力欄で内容を頼んでください。</div></div></body></html>\n`;
}

const isFramePage = (p: PageEntry) => !p.type || p.type === 'html';

function PageBody({ session, folder, page, onMessage }: { session: SessionRecord; folder: string; page: PageEntry; onMessage(m: ArtifactMessage): void }) {
  if (!page.type || page.type === 'html') return <ArtifactFrame path={`${folder}/${page.file}`} onMessage={onMessage} />;
  if (page.type === 'note' || page.type === 'wysiwyg') return <NoteTab session={session} page={page} />;
  if (page.type === 'audio') return <AudioTab workdir={folder} pageId={page.id} />;
  return <MediaPage cwd={folder} pageId={page.id} />;
}

/// memory.md, read at once and every 3 s while unedited. A read that fails for any reason but
/// "not found" leaves the text as it is and says so, so saving never writes over a notebook the
/// view could not read.
function MemoryTab({ folder }: { folder: string }) {
  const path = `${folder}/memory.md`;
  const [text, setText] = useState('');
  const [dirty, setDirty] = useState(false);
  const [unreadable, setUnreadable] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  useFileWatch(
    path,
    3000,
    (r) => {
      if (r.kind === 'failed') return setUnreadable(r.error);
      setUnreadable(null);
      setText(r.kind === 'text' ? r.text : '');
    },
    !dirty,
  );
  useEffect(() => {
    if (!saved) return;
    const t = setTimeout(() => setSaved(false), 2000);
    return () => clearTimeout(t);
  }, [saved]);
  return (
    <div className="plugin-memory">
      <div className="plugin-memory-head">
        <span>🧠 記憶 — Claude が取得・応答時に参照します。自由に編集できます。</span>
        <button
          type="button"
          disabled={unreadable !== null}
          onClick={() =>
            void writeTextFile(path, text)
              .then(() => {
                setDirty(false);
                setSaved(true);
              })
              .catch((err: unknown) => console.warn('[plugin] memory.md write failed', err))
          }
        >
          {saved ? '✓ 保存しました' : '保存'}
        </button>
      </div>
      {unreadable !== null && <div className="plugin-memory-error">memory.md を読み込めないため、編集できません: {unreadable}</div>}
      <textarea
        className="plugin-memory-text"
        value={text}
        readOnly={unreadable !== null}
        placeholder="例: 〇〇からのメールは常に対応必要にする / △△は要約だけでよい …（AIチャットでの依頼や操作も自動で追記されます）"
        onChange={(e) => {
          setText(e.target.value);
          setDirty(true);
        }}
      />
    </div>
  );
}
