// The triage list of the service plugins: label and read chips, rows, and the detail drawer laid
// over the pane. Overrides, read marks and sizes stay in local storage; label and summary rules
// go to the workspace files the agent reads; work that needs the service is typed to the agent.
import './services.css';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { readTextFile, writeTextFile } from '../../ipc';
import { useSessionStore, type SessionRecord } from '../../store';
import { typePrompt } from '../promptTyper';
import { useJsonFileWatch } from '../useFileWatch';
import { addMemoryNote } from '../workspaceFiles';
import { updateJsonMap, without, type FileDeps } from './reviewFiles';
import {
  CHAT_H_KEY,
  chipsFor,
  commentRows,
  commentTime,
  DRAWER_W_KEY,
  dragChatHeight,
  dragDrawerWidth,
  effectiveLabel,
  emptyText,
  filtered,
  filterName,
  groupKey,
  isRead,
  labelLists,
  labelRulesAfter,
  labelsKey,
  labelTone,
  linkParts,
  PLAIN_LABEL,
  pruneReadMarks,
  readChatHeight,
  readDrawerWidth,
  readKey,
  readStringMap,
  reviewDate,
  safeUrl,
  sortItems,
  summaryPrompt,
  toggledLabel,
  toggleRead,
  UNREAD,
  withReadMarks,
  type Comment,
  type ReviewFilter,
  type ReviewItem,
  type ReviewListConfig,
  type StringMap,
} from './reviewList';
import type { ItemContext } from '../chat';
import { useLatest } from '../../common/useLatest';

export interface ReviewAssistant {
  askAboutItem(session: SessionRecord, question: string, ctx: ItemContext): Promise<void>;
  recordAnswer(session: SessionRecord, question: string, answer: string, ctx: ItemContext): Promise<void>;
}

/// Until the plugin chat takes questions, they go to the plugin's agent, whose instructions
/// answer "<id> についての質問: …" into chats.json.
let assistant: ReviewAssistant = {
  askAboutItem: async (session, question, ctx) => {
    await typePrompt(session.id, `${ctx.itemId} についての質問: ${question}`);
  },
  recordAnswer: async () => {
    window.dispatchEvent(new CustomEvent('korvane:open-assistant'));
  },
};

export function setReviewAssistant(a: ReviewAssistant): void {
  assistant = a;
}

export const liveFileDeps: FileDeps = {
  read: readTextFile,
  write: writeTextFile,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

type Json = Record<string, unknown>;
const isMap = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const folderOf = (cwd: string) => cwd.replace(/\/+$/, '');
// Rows are drawn a page at a time, a page being as many rows as fill the list's height (a row is
// at least ROW_MIN high): a filter change draws and paints what the pane shows and little more,
// and the next page is drawn once the end of the rows comes within half a pane of view. Before
// the list has a height, FIRST_PAGE rows.
const ROW_MIN = 40;
const FIRST_PAGE = 16;
const pageFor = (list: HTMLElement | null) => (list && list.clientHeight > 0 ? Math.ceil(list.clientHeight / ROW_MIN) : FIRST_PAGE);
const summaryOf = (m: Json, id: string): Json | null => {
  const v = m[id];
  return isMap(v) ? v : null;
};

export function LinkText({ text }: { text: string | undefined }) {
  if (!text) return null;
  return (
    <>
      {linkParts(text).map((p, i) =>
        'url' in p ? (
          <a key={i} href={p.url} target="_blank" rel="noopener noreferrer">
            {p.url}
          </a>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
}

const AT_ICON = (
  <svg className="riv-icon" width="12" height="12" viewBox="0 0 16 16" aria-hidden="true">
    <circle cx="8" cy="8" r="2.6" fill="none" stroke="currentColor" strokeWidth="1.6" />
    <path d="M10.6 8v1.2a1.9 1.9 0 0 0 3.8 0V8A6.4 6.4 0 1 0 11 13.6" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
  </svg>
);
const PERSON_ICON = (
  <svg className="riv-icon" width="12" height="12" viewBox="0 0 16 16" aria-hidden="true">
    <circle cx="8" cy="5" r="3" fill="currentColor" />
    <path d="M2.5 14.5a5.5 5.5 0 0 1 11 0z" fill="currentColor" />
  </svg>
);

function SourceBadge({ source }: { source: string | undefined }) {
  if (!source) return null;
  if (source === 'メンション')
    return (
      <span className="riv-source mention" title="あなたが@メンションされています">
        {AT_ICON}
      </span>
    );
  if (source === '両方')
    return (
      <span className="riv-source both" title="あなたが担当 かつ @メンションされています">
        {PERSON_ICON}
        {AT_ICON}
      </span>
    );
  return (
    <span className="riv-source own" title="あなたが担当です">
      {PERSON_ICON}
    </span>
  );
}

function useStoredMap(key: string): [StringMap, (m: StringMap) => void] {
  const [map, setMap] = useState<StringMap>(() => readStringMap(window.localStorage, key));
  useEffect(() => setMap(readStringMap(window.localStorage, key)), [key]);
  const store = useCallback(
    (m: StringMap) => {
      setMap(m);
      try {
        window.localStorage.setItem(key, JSON.stringify(m));
      } catch {
        // storage full or blocked: the marks stay for this page's life
      }
    },
    [key],
  );
  return [map, store];
}

interface RowProps {
  item: ReviewItem;
  config: ReviewListConfig;
  label: string;
  read: boolean;
  active: boolean;
  hasSummary: boolean;
  act: RowActions;
}

interface RowActions {
  open(id: string): void;
  summary(item: ReviewItem): void;
  toggleRead(item: ReviewItem): void;
  toggleLabel(item: ReviewItem, label: string): void;
  filterTo(label: string): void;
}

const Row = memo(function Row({ item, config, label, read, active, hasSummary, act }: RowProps) {
  const chat = config.layout === 'chat';
  const showRead = !!config.showUnread;
  const first = config.labels[0];
  const cls = ['gmail-row', 'riv-row'];
  if (item.unread) cls.push('unread');
  if (showRead && read) cls.push('is-read');
  if (item.dim) cls.push('is-dim');
  if (active) cls.push('active');
  if (hasSummary) cls.push('has-summary');
  const labelChip =
    label !== PLAIN_LABEL ? (
      <button
        type="button"
        className={`riv-label tone-${labelTone(label)}`}
        onClick={(e) => {
          e.stopPropagation();
          act.filterTo(label);
        }}
      >
        {label}
      </button>
    ) : null;
  const top = item.listName || item.parentName || item.date;
  return (
    <div className={cls.join(' ')} data-item-id={item.id}>
      <div className="gmail-row-body" title="クリックで詳細を開く" onClick={() => act.open(item.id)}>
        {top && (
          <div className="riv-top" title={[item.listName, item.parentName].filter(Boolean).join(' ＞ ')}>
            {item.listName && <span className="riv-list">{item.listName}</span>}
            {chat && labelChip}
            {item.parentName && <span className="riv-parent">{item.parentName} ＞</span>}
            {item.date && <span className="riv-date">{reviewDate(item.date)}</span>}
          </div>
        )}
        {chat ? (
          <div className="riv-chat-line">
            {item.avatar && <img className="riv-avatar" src={item.avatar} alt="" />}
            <span className="riv-primary">{item.primary}</span>
            {item.title && <span className="riv-title">{item.title}</span>}
            {item.snippet && <span className="riv-snippet">{item.snippet}</span>}
          </div>
        ) : (
          <div className="riv-task-line">
            <SourceBadge source={item.source} />
            <span className="riv-primary">{item.primary}</span>
            {item.statusLabel && (
              <span className="riv-status" style={{ background: item.statusColor, color: '#fff' }}>
                {item.statusLabel}
              </span>
            )}
            {item.avatar && <img className="riv-avatar" src={item.avatar} alt="" />}
            {item.assignee && <span className="riv-assignee">{item.assignee}</span>}
          </div>
        )}
        {((!chat && labelChip) || hasSummary) && (
          <div className="riv-badges">
            {!chat && labelChip}
            {hasSummary && (
              <span className="riv-has-summary" title="要約あり">
                ✦ 要約あり
              </span>
            )}
          </div>
        )}
        {!chat && item.title && <div className="riv-title">{item.title}</div>}
        {!chat && item.snippet && <div className="riv-snippet">{item.snippet}</div>}
        {item.meta && item.meta.length > 0 && (
          <div className="riv-meta">
            {item.meta.map((m, i) => (
              <span key={i}>{m}</span>
            ))}
          </div>
        )}
      </div>
      <div className="gmail-actions">
        <button type="button" className="gmail-act riv-summary-btn" title="要約を表示" onClick={() => act.summary(item)}>
          {hasSummary ? '✦ 要約' : '要約'}
        </button>
        {showRead ? (
          <button type="button" className="gmail-act riv-read-btn" title={read ? '未読に戻す' : '既読にする'} onClick={() => act.toggleRead(item)}>
            {read ? '既読✓' : '既読にする'}
          </button>
        ) : (
          first !== undefined && (
            <button
              type="button"
              className="gmail-act riv-label-btn"
              title={label === first ? `${first}を外す` : `${first}にする`}
              onClick={() => act.toggleLabel(item, first)}
            >
              {label === first ? `${first}✓` : first}
            </button>
          )
        )}
      </div>
    </div>
  );
});

export interface ReviewListProps {
  session: SessionRecord;
  items: readonly ReviewItem[];
  config: ReviewListConfig;
  updatedAt: unknown;
  renderMain?: (openDrawer: (id: string) => void) => ReactNode;
  deps?: FileDeps;
}

/// Drawn again only when its own inputs change: the plugin view's other redraws need not pay for
/// a list of 5,000 items.
export const ReviewList = memo(function ReviewList({ session, items, config, updatedAt, renderMain, deps = liveFileDeps }: ReviewListProps) {
  const folder = folderOf(session.cwd);
  const file = (name: string) => `${folder}/${name}`;
  const summaries = useJsonFileWatch(file('summaries.json'), isMap) ?? {};
  const chats = useJsonFileWatch(file('chats.json'), isMap) ?? {};
  const suggest = useJsonFileWatch(file('suggest.json'), isMap) ?? {};
  const comments = useJsonFileWatch(config.commentsFile ? file(config.commentsFile) : null, isMap) ?? {};
  const [overrides, storeOverrides] = useStoredMap(labelsKey(session.cwd));
  const [readMap, storeRead] = useStoredMap(readKey(session.cwd));
  const [filter, setFilterOnly] = useState<ReviewFilter>(config.showUnread ? UNREAD : null);
  const [generating, setGenerating] = useState<ReadonlySet<string>>(new Set());
  const [shown, setShown] = useState(FIRST_PAGE);
  const listRef = useRef<HTMLDivElement | null>(null);
  const drawerItemId = useSessionStore((s) => s.pluginUi[session.id]?.drawerItemId);
  const setPluginUi = useSessionStore((s) => s.setPluginUi);
  const [closing, setClosing] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const sorted = useMemo(() => sortItems(items), [items]);
  const itemsRef = useLatest(sorted);
  const readRef = useLatest(readMap);
  const overridesRef = useLatest(overrides);
  const generatingRef = useLatest(generating);
  const summariesRef = useLatest(summaries);

  // A new state: summaries asked for before it are no longer awaited, stale read marks go.
  useEffect(() => {
    setGenerating(new Set());
    if (itemsRef.current.length === 0) return;
    const pruned = pruneReadMarks(readRef.current, itemsRef.current);
    if (pruned) storeRead(pruned);
  }, [updatedAt, storeRead, itemsRef, readRef]);

  // A new filter starts again at the first page, in the same render.
  const setFilter = useCallback((f: ReviewFilter | ((f: ReviewFilter) => ReviewFilter)) => {
    setFilterOnly(f);
    setShown(pageFor(listRef.current));
  }, []);

  const note = useCallback((text: string) => void addMemoryNote({ read: deps.read, write: deps.write, now: () => new Date() }, folder, text), [deps, folder]);

  const openDrawer = useCallback(
    (id: string) => {
      if (closeTimer.current) clearTimeout(closeTimer.current);
      closeTimer.current = null;
      setClosing(false);
      setPluginUi(session.id, { drawerItemId: id });
    },
    [session.id, setPluginUi],
  );
  const closeDrawer = useCallback(() => {
    if (closeTimer.current) return;
    setClosing(true);
    closeTimer.current = setTimeout(() => {
      closeTimer.current = null;
      setClosing(false);
      setPluginUi(session.id, { drawerItemId: null });
    }, 380);
  }, [session.id, setPluginUi]);
  useEffect(() => () => void (closeTimer.current && clearTimeout(closeTimer.current)), []);

  useEffect(() => {
    const onDetail = (e: Event) => {
      const id = (e as CustomEvent<{ itemId?: unknown }>).detail?.itemId;
      if (typeof id === 'string' && itemsRef.current.some((i) => i.id === id)) openDrawer(id);
    };
    window.addEventListener('korvane:open-detail', onDetail);
    return () => window.removeEventListener('korvane:open-detail', onDetail);
  }, [openDrawer, itemsRef]);

  const act: RowActions = useMemo(
    () => ({
      open: openDrawer,
      filterTo: (label) => setFilter((f) => (f === label ? null : label)),
      toggleRead: (item) => {
        const r = toggleRead(readRef.current, item);
        storeRead(r.read);
        note(r.note);
      },
      toggleLabel: (item, chosen) => {
        const label = toggledLabel(item, chosen, overridesRef.current);
        storeOverrides({ ...overridesRef.current, [item.id]: label });
        void updateJsonMap(deps, file('label_rules.json'), (m) => labelRulesAfter(m, groupKey(item), label));
        note(`🏷 「${item.primary}」を ${label} にした`);
      },
      summary: (item) => {
        openDrawer(item.id);
        void updateJsonMap(deps, file('summary_rules.json'), (m) => (m[groupKey(item)] === undefined ? { ...m, [groupKey(item)]: true } : m));
        if (isMap(summariesRef.current[item.id]) || generatingRef.current.has(item.id)) return;
        setGenerating((g) => new Set(g).add(item.id));
        void typePrompt(session.id, summaryPrompt(config.what, item));
      },
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [openDrawer, storeRead, storeOverrides, note, deps, folder, session.id, config.what, setFilter],
  );

  // Split by label when the items or the labels change, counted anew from the marks when an item
  // is marked: not per chip pressed, nor a pass over every item per mark.
  const labels = useMemo(() => labelLists(sorted, overrides), [sorted, overrides]);
  const lists = useMemo(() => withReadMarks(labels, readMap), [labels, readMap]);
  const chips = useMemo(() => chipsFor(lists, config), [lists, config]);
  const visible = filtered(lists, filter);

  // Observed anew after each page: a page that leaves the end of the rows still near the view
  // reports it at once and the next one follows.
  const sentinel = useRef<HTMLDivElement | null>(null);
  const hasMore = visible.length > shown;
  useEffect(() => {
    const el = sentinel.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    const io = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setShown((n) => n + pageFor(listRef.current));
      },
      { root: listRef.current, rootMargin: '0px 0px 50% 0px' },
    );
    io.observe(el);
    return () => io.disconnect();
  }, [hasMore, shown]);

  const drawerItem = typeof drawerItemId === 'string' ? sorted.find((i) => i.id === drawerItemId) : undefined;
  return (
    <div className="gmail-wrap riv-wrap">
      <div className="gmail-main">
        <div className="gmail-toolbar">
          <div className="gmail-chips">
            {chips.map((c) => (
              <button
                key={c.filter ?? ''}
                type="button"
                className={`gmail-chip tone-${c.tone}${c.filter === filter ? ' on' : ''}`}
                title={c.title}
                onClick={() => setFilter(c.filter)}
              >
                {c.text}
              </button>
            ))}
          </div>
          {filter !== null && (
            <button type="button" className="gmail-filter-active" title="フィルターを解除" onClick={() => setFilter(null)}>
              フィルター: {filterName(filter)} ✕
            </button>
          )}
        </div>
        {renderMain ? (
          renderMain(openDrawer)
        ) : (
          <div ref={listRef} className="gmail-list">
            {visible.length === 0 && <div className="plugin-view-note riv-empty">{emptyText(config.what, sorted.length, filter)}</div>}
            {visible.slice(0, shown).map((item) => (
              <Row
                key={item.id}
                item={item}
                config={config}
                label={effectiveLabel(item, overrides)}
                read={isRead(item, readMap)}
                active={item.id === drawerItemId}
                hasSummary={isMap(summaries[item.id])}
                act={act}
              />
            ))}
            {visible.length > shown && <div ref={sentinel} className="riv-more" />}
          </div>
        )}
      </div>
      {drawerItem && (
        <Drawer
          session={session}
          item={drawerItem}
          config={config}
          closing={closing}
          label={effectiveLabel(drawerItem, overrides)}
          read={isRead(drawerItem, readMap)}
          summary={summaryOf(summaries, drawerItem.id)}
          generating={generating.has(drawerItem.id)}
          comments={list<Comment>(comments[drawerItem.id])}
          suggestions={list<{ q?: unknown; a?: unknown }>(suggest[drawerItem.id])}
          chat={list<{ role?: unknown; text?: unknown }>(chats[drawerItem.id])}
          act={act}
          onClose={closeDrawer}
          onRemoveSummary={() => {
            const item = drawerItem;
            void updateJsonMap(deps, file('summary_rules.json'), without(groupKey(item)));
            void updateJsonMap(deps, file('summaries.json'), without(item.id));
            closeDrawer();
          }}
        />
      )}
    </div>
  );
});

function usePaneRect(rootRef: React.RefObject<HTMLDivElement | null>, width: number, open: boolean) {
  const [rect, setRect] = useState<DOMRect | null>(null);
  useLayoutEffect(() => {
    const root = rootRef.current;
    if (!root || !open) return;
    const pane = (root.closest('.session-pane') ?? root.closest('.pane-body-plugin') ?? root) as HTMLElement;
    let frame = 0;
    const measure = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        setRect(pane.getBoundingClientRect());
      });
    };
    setRect(pane.getBoundingClientRect());
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(pane);
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    const timer = setInterval(measure, 200);
    return () => {
      ro?.disconnect();
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
      clearInterval(timer);
      cancelAnimationFrame(frame);
    };
  }, [rootRef, open]);
  useEffect(() => {
    const view = rootRef.current?.closest('.plugin-view') as HTMLElement | null;
    if (!view) return;
    view.style.setProperty('--sq-detail', open ? `${width + 8}px` : '0px');
    return () => view.style.setProperty('--sq-detail', '0px');
  }, [rootRef, width, open]);
  return rect;
}

function startDrag(cursor: string, move: (e: MouseEvent) => void, done: () => void) {
  document.body.classList.add('resizing');
  document.body.style.cursor = cursor;
  const up = () => {
    window.removeEventListener('mousemove', move);
    window.removeEventListener('mouseup', up);
    document.body.classList.remove('resizing');
    document.body.style.cursor = '';
    done();
  };
  window.addEventListener('mousemove', move);
  window.addEventListener('mouseup', up);
}

interface DrawerProps {
  session: SessionRecord;
  item: ReviewItem;
  config: ReviewListConfig;
  closing: boolean;
  label: string;
  read: boolean;
  summary: Json | null;
  generating: boolean;
  comments: Comment[];
  suggestions: Array<{ q?: unknown; a?: unknown }>;
  chat: Array<{ role?: unknown; text?: unknown }>;
  act: RowActions;
  onClose(): void;
  onRemoveSummary(): void;
}

type DrawerTab = 'comments' | 'why' | 'overview';

function Drawer(p: DrawerProps) {
  const { item, config } = p;
  const [width, setWidth] = useState(() => readDrawerWidth(window.localStorage));
  const [chatH, setChatH] = useState(() => readChatHeight(window.localStorage));
  const [tab, setTab] = useState<DrawerTab>('comments');
  const [question, setQuestion] = useState('');
  const [sending, setSending] = useState(false);
  // Measured from an element of the drawer's own: an ancestor's ref is not yet set when a
  // drawer restored at mount runs its first layout effect.
  const anchor = useRef<HTMLDivElement | null>(null);
  const rect = usePaneRect(anchor, width, true);
  const url = safeUrl(item.primaryUrl);
  const tabs: DrawerTab[] = [...(p.comments.length > 0 ? (['comments'] as const) : []), ...(item.reason ? (['why'] as const) : []), 'overview'];
  const shownTab: DrawerTab = tabs.includes(tab) ? tab : 'overview';
  const ctx: ItemContext = {
    itemId: item.id,
    label: item.primary,
    listName: item.listName,
    parent: item.parentName,
    title: item.title,
    summary: item.snippet ?? item.description,
    status: item.statusLabel,
    statusColor: item.statusColor,
  };
  const chatKey = JSON.stringify(p.chat);
  useEffect(() => setSending(false), [chatKey]);
  const targetRef = useRef<HTMLDivElement | null>(null);
  const scrolled = useRef(false);
  // Another item in the open drawer: its content replaces this one's without a new slide-in, and
  // the tab, the question and the scroll to the item's own comment start over.
  const [shownItemId, setShownItemId] = useState(item.id);
  if (shownItemId !== item.id) {
    setShownItemId(item.id);
    setTab('comments');
    setQuestion('');
    setSending(false);
    scrolled.current = false;
  }
  useEffect(() => {
    if (scrolled.current || !targetRef.current) return;
    scrolled.current = true;
    targetRef.current.scrollIntoView?.({ block: 'center' });
  });
  if (!rect) return <div ref={anchor} className="riv-drawer-anchor" />;
  const lastIsUser = p.chat.length > 0 && p.chat[p.chat.length - 1]?.role === 'user';
  const chatOpen = sending || p.chat.length > 0;
  const send = () => {
    const q = question.trim();
    if (!q) return;
    setQuestion('');
    setSending(true);
    void assistant.askAboutItem(p.session, q, ctx).finally(() => setSending(false));
  };
  return (
    <div ref={anchor} className="riv-drawer-anchor">
      <div
        className={`gmail-drawer riv-drawer${p.closing ? ' closing' : ''}`}
        style={{ position: 'fixed', top: rect.top, height: rect.height, left: rect.right - width, width, zIndex: 40 }}
      >
        <div
          className="gmail-drawer-resize"
          style={{ position: 'absolute', left: 0, top: 0, bottom: 0, width: 6, zIndex: 41, cursor: 'col-resize' }}
          onMouseDown={(e) => {
            e.preventDefault();
            const x0 = e.clientX;
            const w0 = width;
            let w = w0;
            startDrag(
              'col-resize',
              (m) => setWidth((w = dragDrawerWidth(w0, x0 - m.clientX))),
              () => window.localStorage.setItem(DRAWER_W_KEY, String(w)),
            );
          }}
        />
        <div className="riv-drawer-head">
          <span className="riv-drawer-title">詳細</span>
          <button
            type="button"
            title="アシスタントに新規チャットを開く"
            onClick={() => {
              p.onClose();
              window.dispatchEvent(new CustomEvent('korvane:open-assistant'));
            }}
          >
            💬 チャット
          </button>
          {config.showUnread && (
            <button type="button" className="riv-read-btn" title={p.read ? '未読に戻す' : '既読にする'} onClick={() => p.act.toggleRead(item)}>
              {p.read ? '既読✓' : '既読にする'}
            </button>
          )}
          {url && (
            <a href={url} target="_blank" rel="noopener noreferrer" title="サービスで開く">
              開く ↗
            </a>
          )}
          <button type="button" title="閉じる" onClick={p.onClose}>
            ✕
          </button>
        </div>
        <div className="riv-drawer-item">
          {item.parentName && <div className="riv-parent">{item.parentName} ＞</div>}
          <div className="riv-drawer-primary">
            {item.avatar && <img className="riv-avatar" src={item.avatar} alt="" />}
            <span>{item.primary}</span>
          </div>
          <div className="riv-drawer-title-line">
            {url ? (
              <a href={url} target="_blank" rel="noopener noreferrer">
                {item.title || item.primary}
              </a>
            ) : (
              <span>{item.title ?? ''}</span>
            )}
          </div>
          {item.date && <div className="riv-date">{reviewDate(item.date)}</div>}
        </div>
        <div className="riv-tabs">
          {tabs.map((t) => (
            <button key={t} type="button" className={t === shownTab ? 'riv-tab on' : 'riv-tab'} onClick={() => setTab(t)}>
              {t === 'comments' ? `コメント (${p.comments.length})` : t === 'why' ? 'なぜ' : '概要'}
            </button>
          ))}
        </div>
        <div className="riv-tab-body">
          {shownTab === 'comments' &&
            commentRows(p.comments).map((r, i) => (
              <div key={i}>
                {r.divider && <div className="riv-day">{r.divider}</div>}
                <div
                  ref={r.comment.target ? targetRef : undefined}
                  className={['riv-comment', r.comment.me && 'me', r.comment.target && 'target', r.grouped && 'grouped'].filter(Boolean).join(' ')}
                >
                  {!r.grouped && (
                    <div className="riv-comment-author">
                      {r.comment.avatar && <img className="riv-avatar" src={r.comment.avatar} alt="" />}
                      {r.comment.me ? '自分' : r.comment.author || '?'}
                      {r.comment.target && <span className="riv-this">これ</span>}
                    </div>
                  )}
                  <div className="riv-comment-text">
                    <LinkText text={typeof r.comment.text === 'string' ? r.comment.text : ''} />
                  </div>
                  {commentTime(r.comment.at) && <span className="riv-comment-time">{commentTime(r.comment.at)}</span>}
                </div>
              </div>
            ))}
          {shownTab === 'why' && (
            <div className="riv-why">
              <SourceBadge source={item.source} />
              <LinkText text={item.reason} />
            </div>
          )}
          {shownTab === 'overview' && (
            <div className="riv-overview">
              <div className="riv-section-head">要約</div>
              {p.summary ? (
                <>
                  <div className="riv-summary">
                    <LinkText text={typeof p.summary.summary === 'string' ? p.summary.summary : ''} />
                  </div>
                  <button type="button" title="自動要約から外し、この要約を削除します" onClick={p.onRemoveSummary}>
                    要約対象から削除
                  </button>
                </>
              ) : p.generating ? (
                <div className="riv-generating">
                  <span className="plugin-spinner" /> 要約を生成しています…
                </div>
              ) : (
                <button type="button" onClick={() => p.act.summary(item)}>
                  ✦ 要約を生成
                </button>
              )}
              {item.description && (
                <>
                  <div className="riv-section-head">内容</div>
                  <div className="riv-description">
                    <LinkText text={item.description} />
                  </div>
                </>
              )}
              {item.fields && item.fields.length > 0 && (
                <>
                  <div className="riv-section-head">フィールド</div>
                  <dl className="riv-fields">
                    {item.fields.map((f, i) => (
                      <div key={i}>
                        <dt>{f.name}</dt>
                        <dd>
                          <LinkText text={f.value} />
                        </dd>
                      </div>
                    ))}
                  </dl>
                </>
              )}
            </div>
          )}
        </div>
        <div className="gmail-chat-region riv-chat" style={chatOpen ? { height: chatH } : undefined}>
          {chatOpen && (
            <div
              className="riv-chat-resize"
              title="ドラッグで高さ変更"
              style={{ cursor: 'row-resize' }}
              onMouseDown={(e) => {
                e.preventDefault();
                const y0 = e.clientY;
                const h0 = chatH;
                let h = h0;
                startDrag(
                  'row-resize',
                  (m) => setChatH((h = dragChatHeight(h0, y0 - m.clientY))),
                  () => window.localStorage.setItem(CHAT_H_KEY, String(h)),
                );
              }}
            />
          )}
          {p.suggestions.length > 0 ? (
            <div className="riv-suggestions">
              {p.suggestions.slice(0, 3).map((s, i) => {
                const q = typeof s.q === 'string' ? s.q : '';
                return (
                  <button key={i} type="button" title={q} onClick={() => void assistant.recordAnswer(p.session, q, typeof s.a === 'string' ? s.a : '', ctx)}>
                    {q}
                  </button>
                );
              })}
            </div>
          ) : (
            <div className="riv-chat-head">💬 これについて聞く</div>
          )}
          {chatOpen && (
            <div className="riv-messages">
              {p.chat.map((m, i) => (
                <div key={i} className={m.role === 'user' ? 'riv-msg user' : 'riv-msg assistant'}>
                  <LinkText text={typeof m.text === 'string' ? m.text : ''} />
                </div>
              ))}
              {sending ? <div className="riv-msg pending">送信中…</div> : lastIsUser && <div className="riv-msg pending">応答を待っています…</div>}
            </div>
          )}
          <form
            className="riv-ask"
            onSubmit={(e) => {
              e.preventDefault();
              send();
            }}
          >
            <input placeholder="これについて質問…" value={question} onChange={(e) => setQuestion(e.target.value)} />
            <button type="submit" disabled={!question.trim()}>
              送信
            </button>
          </form>
        </div>
      </div>
    </div>
  );
}
