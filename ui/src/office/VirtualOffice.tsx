// The virtual office: every session as a desk on a floor seen from above, grouped into
// departments by working folder, with a department view, a focus view and a pinned workspace.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { flushSync } from 'react-dom';
import type { HistorySession } from '../ipc';
import { teamColor, useSessionStore, type SessionRecord } from '../store';
import { relativeTime, sessionOps } from '../sessions';
import { terminalHost } from '../terminal';
import { trackUiAction } from '../analytics/track';
import { Icon } from '../common/Icon';
import { useLatest } from '../common/useLatest';
import type { ThumbMode } from '../stage/SessionThumb';
import { NewSessionPicker } from '../launch/NewSessionPicker';
import { computeLayout, departmentLabels, fitAll, fitZone, zoomAt, type Offset, type ViewTransform } from './layout';
import { characterBook, type Assigned } from './characters';
import { DeskCard, type CardActions } from './DeskCard';
import { FocusView, PinnedWorkspace } from './OfficeViews';
import { AgentBadge, Face, lastSegment } from './parts';
import { OFFICE_STATES, TIERS, absentCards, officeState, previewText, readShowAbsent, shownSessions, step, writeShowAbsent, type OfficeState } from './model';
import { useOfficeData } from './useOfficeData';
import { holdOfficeKeys } from './officeKeys';
import { CharacterSettings } from './CharacterSettings';
import { AgentPolicySettings } from './AgentPolicySettings';
import './office.css';
import { keyText, linuxKey } from '../common/shortcutTable';

const store = useSessionStore;
const DRAG_PX = 4;
export const LAYOUT_MEASURE = 'korvane-office-layout';
let layoutCount = 0;

/// Redraws when characters, their roles or the sessions' roles change.
function useCharacterVersion(): number {
  const version = useRef(0);
  const subscribe = useCallback((fn: () => void) => {
    const bump = () => {
      version.current++;
      fn();
    };
    const a = characterBook.onCharacters(bump);
    const b = characterBook.onSessionRoles(bump);
    return () => {
      a();
      b();
    };
  }, []);
  return useSyncExternalStore(subscribe, () => version.current);
}

/// How often at most the floor takes the session list: status events change it many times a
/// second, and each redraw of the floor costs a frame's worth of styling and painting however
/// little changed, so the changes of a burst are gathered and shown together.
export const FLOOR_UPDATE_MS = 100;

/// Whether a session came, went or changed its status.
function statusChanged(a: SessionRecord[], b: SessionRecord[]): boolean {
  if (a.length !== b.length) return true;
  return a.some((r, i) => r.id !== b[i]?.id || r.status !== b[i]?.status);
}

/// The store's session list as the floor shows it: a change of a status, or any change after a
/// quiet spell, is taken at once; the rest of a burst (token counts, labels) at most every
/// FLOOR_UPDATE_MS. Each is drawn straight away: taken a fixed 100 ms late and drawn as a
/// transition, a status reached the desks 200-400 ms after the back end on two loaded cores (a
/// transition yields to every other update and waits for the scheduler's message tasks, which
/// WebKit carries slowly while a terminal floods).
function useFloorSessions(): SessionRecord[] {
  const feed = useMemo(() => {
    let value = store.getState().sessions;
    let takenAt = -Infinity;
    return {
      get: () => value,
      subscribe(changed: () => void) {
        let timer: ReturnType<typeof setTimeout> | null = null;
        const take = () => {
          timer = null;
          takenAt = performance.now();
          const next = store.getState().sessions;
          if (next === value) return;
          value = next;
          changed();
        };
        take();
        const unsubscribe = store.subscribe((state) => {
          if (state.sessions === value) return;
          const wait = statusChanged(value, state.sessions) ? 0 : takenAt + FLOOR_UPDATE_MS - performance.now();
          if (wait <= 0) {
            if (timer !== null) clearTimeout(timer);
            take();
          } else timer ??= setTimeout(take, wait);
        });
        return () => {
          unsubscribe();
          if (timer !== null) clearTimeout(timer);
        };
      },
    };
  }, []);
  return useSyncExternalStore(feed.subscribe, feed.get);
}

interface PressState {
  kind: 'pan' | 'card' | 'absent';
  x: number;
  y: number;
  moved: boolean;
  id?: string;
  ids?: string[];
  scale: number;
  start?: ViewTransform;
  base?: Map<string, Offset>;
  past?: HistorySession;
}

export function VirtualOffice({ onClose }: { onClose: () => void }) {
  const sessions = useFloorSessions();
  const teamOf = useSessionStore((s) => s.teamOf);
  const mainId = useSessionStore((s) => s.mainId);
  const pinnedIds = useSessionStore((s) => s.pinnedIds);
  const charVersion = useCharacterVersion();

  const stageRef = useRef<HTMLDivElement | null>(null);
  const [size, setSize] = useState({ w: 900, h: 600 });
  const [view, setView] = useState<ViewTransform>({ tx: 0, ty: 0, scale: 1 });
  const [panning, setPanning] = useState(false);
  const [offsets, setOffsets] = useState<Map<string, Offset>>(new Map());
  const [dragging, setDragging] = useState<Set<string>>(new Set());
  const [dept, setDept] = useState<string | null>(null);
  const [focus, setFocus] = useState<string | null>(null);
  const [workspace, setWorkspace] = useState<string | null>(null);
  const [sidebar, setSidebar] = useState(true);
  const [guide, setGuide] = useState(true);
  const [mode, setMode] = useState<ThumbMode>('status');
  const [showAbsent, setShowAbsent] = useState(readShowAbsent);
  const [resuming, setResuming] = useState<Set<string>>(new Set());
  const [dialog, setDialog] = useState<'characters' | 'agents' | 'picker' | null>(null);
  const [adding, setAdding] = useState(false);
  const press = useRef<PressState | null>(null);

  // The overlay counts as open for the native browser view, and owns nothing when closed.
  useEffect(() => {
    store.getState().pushOverlay();
    return () => {
      store.getState().popOverlay();
      store.getState().setOfficeViewerOwner(null);
    };
  }, []);

  const { shown, roots, children, masterId } = useMemo(() => shownSessions(sessions, teamOf), [sessions, teamOf]);
  const empty = shown.length === 0;
  const byId = useMemo(() => new Map(shown.map((s) => [s.id, s])), [shown]);
  const departments = useMemo(() => [...new Set(roots.map((r) => r.cwd))], [roots]);
  const { progress, messages, past } = useOfficeData(shown, departments, showAbsent);
  const absent = useMemo(() => absentCards(showAbsent ? past : [], shown, departments), [past, shown, departments, showAbsent]);
  const labels = useMemo(() => departmentLabels(shown.map((s) => s.cwd)), [shown]);
  const labelOf = (cwd: string) => labels.get(cwd) ?? lastSegment(cwd);

  const layout = useMemo(() => {
    const cwdOf = new Map(shown.map((s) => [s.id, s.cwd]));
    const absentIds = new Map([...absent.cards].map(([cwd, list]) => [cwd, list.map((p) => p.sessionId)]));
    const t0 = performance.now();
    const out = computeLayout({ rootIds: roots.map((r) => r.id), children, cwdOf, masterId, absent: absentIds, offsets });
    // A user-timing entry per layout, read by the office benchmark; the buffer is trimmed so a
    // long-open office does not grow it.
    performance.measure?.(LAYOUT_MEASURE, { start: t0, end: performance.now() });
    if (++layoutCount % 500 === 0) performance.clearMeasures?.(LAYOUT_MEASURE);
    return out;
  }, [shown, roots, children, masterId, absent, offsets]);

  const states = useMemo(() => {
    const m = new Map<string, OfficeState>();
    for (const s of shown) m.set(s.id, officeState(s.status, progress[s.id]));
    return m;
  }, [shown, progress]);

  // The character records, read from storage once each time they change rather than once per
  // desk on every status change (user-made characters carry their pictures inline).
  const book = useMemo(() => ({ all: characterBook.all(), roles: characterBook.sessionRoles(), version: charVersion }), [charVersion]);

  // The same object for a session while its character stays, so its card need not redraw.
  const assignedCache = useRef(new Map<string, { key: string; value: Assigned }>());
  const assigned = useMemo(() => {
    const m = new Map<string, Assigned>();
    for (const s of shown) {
      const role = book.roles[s.id] ?? null;
      const key = `${book.version}\u0000${s.label}\u0000${role ?? ''}`;
      const hit = assignedCache.current.get(s.id);
      const value = hit && hit.key === key ? hit.value : characterBook.assign(s.id || s.label, role, book.all);
      assignedCache.current.set(s.id, { key, value });
      m.set(s.id, value);
    }
    return m;
  }, [shown, book]);

  // Stage size.
  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) setSize((old) => (old.w === r.width && old.h === r.height ? old : { w: r.width, h: r.height }));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [empty]);

  // Fitting: again whenever the zones change, the stage is resized or the guide toggles.
  const zonesKey = JSON.stringify(layout.zones);
  const zonesRef = useLatest(layout.zones);
  useEffect(() => {
    const zones = zonesRef.current;
    const zone = dept === null ? undefined : zones.find((z) => z.cwd === dept);
    setView(zone ? fitZone(zone, size.w, size.h, guide) : fitAll(zones, size.w, size.h, guide));
  }, [zonesKey, dept, size.w, size.h, guide, zonesRef]);

  const fitEverything = () => {
    setFocus(null);
    setDept(null);
    setView(fitAll(layout.zones, size.w, size.h, guide));
  };

  // Opening a session: its department selected and the session focused, in a view transition.
  const openFocus = (id: string) => {
    const s = byId.get(id);
    if (!s) return;
    const apply = () => {
      setDept(s.cwd);
      setFocus(id);
    };
    const doc = document as Document & { startViewTransition?: (cb: () => void) => unknown };
    if (typeof doc.startViewTransition === 'function') doc.startViewTransition(() => flushSync(apply));
    else apply();
    requestAnimationFrame(() => requestAnimationFrame(() => terminalHost.focus(id)));
  };

  // The pinned workspace follows the department and the pins.
  useEffect(() => {
    if (dept === null) return;
    const ok = workspace !== null && pinnedIds.includes(workspace) && byId.get(workspace)?.cwd === dept;
    if (ok) return;
    const latest = [...pinnedIds].reverse().find((id) => byId.get(id)?.cwd === dept) ?? null;
    if (latest !== workspace) setWorkspace(latest);
  }, [dept, pinnedIds, byId, workspace]);

  const workspaceShown = dept !== null && focus === null && workspace !== null && byId.get(workspace)?.cwd === dept;
  useEffect(() => {
    store.getState().setOfficeViewerOwner(focus ?? (workspaceShown ? workspace : null));
  }, [focus, workspaceShown, workspace]);

  // Keyboard: Escape cascade, ⌘K, ⌘L and the navigation event.
  const keyState = useLatest({ focus, dept, roots, shown, layout, mainId, byId });
  const onCloseRef = useLatest(onClose);
  const openFocusRef = useLatest(openFocus);
  const fitEverythingRef = useLatest(fitEverything);
  const dialogOpen = dialog !== null;
  useEffect(() => {
    const navigate = (key: string) => {
      const k = keyState.current;
      const inDept = (cwd: string) => {
        const r = k.roots.filter((s) => s.cwd === cwd).map((s) => s.id);
        return r.length ? r : k.shown.filter((s) => s.cwd === cwd).map((s) => s.id);
      };
      if (key === 'ArrowUp') {
        if (k.focus !== null) setFocus(null);
        else if (k.dept !== null) setDept(null);
        else fitEverythingRef.current();
        return;
      }
      if (key === 'ArrowDown') {
        if (k.dept !== null && k.focus === null) {
          const first = inDept(k.dept)[0];
          if (first) openFocusRef.current(first);
        } else if (k.dept === null) {
          const mainCwd = k.mainId ? k.byId.get(k.mainId)?.cwd : undefined;
          const zone = k.layout.zones.find((z) => z.cwd === mainCwd) ?? k.layout.zones[0];
          if (zone) setDept(zone.cwd);
        }
        return;
      }
      const dir = key === 'ArrowLeft' ? -1 : 1;
      if (k.focus !== null) {
        const cwd = k.byId.get(k.focus)?.cwd;
        if (cwd === undefined) return;
        const next = step(inDept(cwd), k.focus, dir);
        if (next && next !== k.focus) openFocusRef.current(next);
      } else if (k.dept !== null) {
        const next = step(
          k.layout.zones.map((z) => z.cwd),
          k.dept,
          dir,
        );
        if (next) setDept(next);
      }
    };
    const onNav = (e: Event) => {
      const key = (e as CustomEvent<{ key?: string }>).detail?.key;
      if (key) navigate(key);
    };
    const onKey = (e: KeyboardEvent) => {
      if (dialogOpen) return;
      const k = keyState.current;
      // In a terminal, Control with a letter belongs to the program there and Control+Shift
      // stands for ⌘, as everywhere else in the application.
      const inTerminal = document.activeElement?.closest('.xterm') != null;
      const onlyCmd = inTerminal
        ? e.ctrlKey && e.shiftKey && !e.metaKey && !e.altKey
        : (e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey && !(e.metaKey && e.ctrlKey);
      if (e.key === 'Escape') {
        if (k.focus !== null) setFocus(null);
        else if (k.dept !== null) setDept(null);
        else onCloseRef.current();
      } else if (onlyCmd && e.key.toLowerCase() === 'k') {
        setGuide((g) => !g);
      } else if (onlyCmd && e.key.toLowerCase() === 'l' && k.focus !== null) {
        setSidebar((v) => !v);
      } else return;
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
    };
    window.addEventListener('korvane:office-navigate', onNav);
    const releaseKeys = holdOfficeKeys(onKey);
    return () => {
      window.removeEventListener('korvane:office-navigate', onNav);
      releaseKeys();
    };
  }, [dialogOpen, keyState, onCloseRef, openFocusRef, fitEverythingRef]);

  // Pointer input on the floor.
  const descendants = (id: string): string[] => {
    const out = [id];
    const seen = new Set(out);
    for (let i = 0; i < out.length; i++)
      for (const c of children.get(out[i]!) ?? [])
        if (!seen.has(c)) {
          seen.add(c);
          out.push(c);
        }
    return out;
  };

  useEffect(() => {
    const move = (e: MouseEvent) => {
      const p = press.current;
      if (!p) return;
      const dx = e.clientX - p.x;
      const dy = e.clientY - p.y;
      if (!p.moved && Math.hypot(dx, dy) < DRAG_PX && p.kind !== 'pan') return;
      if (!p.moved && p.kind === 'card') setDragging(new Set(p.ids));
      p.moved = true;
      if (p.kind === 'pan' && p.start) {
        const s = p.start;
        setView({ ...s, tx: s.tx + dx, ty: s.ty + dy });
      } else if (p.kind === 'card' && p.ids && p.base) {
        const base = p.base;
        setOffsets((old) => {
          const next = new Map(old);
          for (const id of p.ids!) {
            const b = base.get(id) ?? { dx: 0, dy: 0 };
            next.set(id, { dx: b.dx + dx / p.scale, dy: b.dy + dy / p.scale });
          }
          return next;
        });
      }
    };
    const up = () => {
      const p = press.current;
      press.current = null;
      if (!p) return;
      if (p.kind === 'pan') setPanning(false);
      if (p.kind === 'card') {
        setDragging(new Set());
        if (!p.moved && p.id) openFocus(p.id);
      }
      if (p.kind === 'absent' && !p.moved && p.past) resume(p.past);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  });

  const resume = (p: HistorySession) => {
    const key = `${p.agent}:${p.sessionId}`;
    if (resuming.has(key)) return;
    setResuming((old) => new Set(old).add(key));
    trackUiAction('office', 'click');
    void sessionOps
      .resumeHistorySession({ cwd: p.cwd, agent: p.agent, sessionId: p.sessionId })
      .catch(() => null)
      .finally(() =>
        setResuming((old) => {
          const next = new Set(old);
          next.delete(key);
          return next;
        }),
      );
  };

  const onStageMouseDown = (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    const t = e.target as Element;
    if (t.closest('button, .vo-card, .vo-absent, .vo-focus, .vo-workspace, .vo-dialog, .vo-guide')) return;
    press.current = { kind: 'pan', x: e.clientX, y: e.clientY, moved: false, scale: view.scale, start: view };
    setPanning(true);
  };

  const onCardMouseDown = (e: React.MouseEvent, id: string) => {
    if (e.button !== 0 || (e.target as Element).closest('button')) return;
    e.stopPropagation();
    const ids = descendants(id);
    press.current = { kind: 'card', x: e.clientX, y: e.clientY, moved: false, id, ids, scale: view.scale, base: new Map(offsets) };
  };

  const onAbsentMouseDown = (e: React.MouseEvent, p: HistorySession) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    press.current = { kind: 'absent', x: e.clientX, y: e.clientY, moved: false, scale: view.scale, past: p };
  };

  // Wheel: zoom with ⌘ or Ctrl, else pan. Registered by hand to be allowed to cancel scrolling.
  const viewRef = useLatest(view);
  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if ((e.target as Element).closest('.vo-focus, .vo-dialog')) return;
      e.preventDefault();
      const r = el.getBoundingClientRect();
      const v = viewRef.current;
      if (e.metaKey || e.ctrlKey) setView(zoomAt(v, Math.exp(-0.0016 * e.deltaY), e.clientX - r.left, e.clientY - r.top, r.width, r.height));
      else setView({ ...v, tx: v.tx - e.deltaX, ty: v.ty - e.deltaY });
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [empty, viewRef]);

  // Header numbers.
  const counts = useMemo(() => {
    const c: Record<OfficeState, number> = { working: 0, 'awaiting-input': 0, 'awaiting-approval': 0, resting: 0 };
    for (const st of states.values()) c[st]++;
    return c;
  }, [states]);

  const addSession = () => {
    if (adding) return;
    if (dept === null) {
      setDialog('picker');
      return;
    }
    setAdding(true);
    void sessionOps
      .startSession({ cwd: dept })
      .catch(() => null)
      .finally(() => setAdding(false));
  };

  const togglePin = (id: string) => {
    const s = store.getState();
    if (s.pinnedIds.includes(id)) {
      s.unpin(id);
      if (workspace === id) setWorkspace(null);
    } else {
      s.pin(id);
      setWorkspace(id);
    }
  };

  const closeCard = (id: string) => {
    if (workspace === id) setWorkspace(null);
    void sessionOps.closeSession(id).catch(() => undefined);
  };

  // One object for every card, so a card redraws only when its own data changes.
  const actionsRef = useLatest({ onMouseDown: onCardMouseDown, togglePin, closeCard });
  const cardActions = useMemo<CardActions>(
    () => ({
      onMouseDown: (e, id) => actionsRef.current.onMouseDown(e, id),
      togglePin: (id) => actionsRef.current.togglePin(id),
      closeCard: (id) => actionsRef.current.closeCard(id),
    }),
    [actionsRef],
  );

  const focused = focus !== null ? (byId.get(focus) ?? null) : null;
  const posOf = new Map(layout.cards.map((c) => [c.id, c]));
  const overflowTexts = [...absent.overflow].map(([cwd, n]) => {
    const list = layout.absent.filter((a) => a.key === cwd);
    if (list.length === 0) return null;
    const x = list.reduce((sum, a) => sum + a.x, 0) / list.length;
    const y = Math.max(...list.map((a) => a.y)) + 78;
    return { cwd, n, x, y };
  });

  const canvasStyle: React.CSSProperties = {
    transform: `translate(${size.w / 2 + view.tx}px, ${size.h / 2 + view.ty}px) scale(${view.scale})`,
    transition: panning ? 'none' : undefined,
  };

  const hidden = (cwd: string) => dept !== null && cwd !== dept;

  return (
    <div className="vo-overlay" role="dialog" aria-label="バーチャルオフィス">
      <header className="vo-header">
        <div className="vo-title">
          <Icon name="globe" />
          <span className="vo-title-text">バーチャルオフィス</span>
          <span className="vo-count">{shown.length}</span>
          <nav className="vo-path" aria-label="現在の表示階層">
            <button
              type="button"
              onClick={() => {
                setFocus(null);
                setDept(null);
              }}
            >
              全体
            </button>
            {dept !== null && (
              <>
                <span>›</span>
                <button type="button" onClick={() => setFocus(null)}>
                  {labelOf(dept)}
                </button>
              </>
            )}
            {focused && (
              <>
                <span>›</span>
                <b>{focused.label}</b>
              </>
            )}
          </nav>
        </div>
        <div className="vo-summary">
          {OFFICE_STATES.map((s) => (
            <span key={s.state} className={counts[s.state] === 0 ? 'vo-sum is-zero' : 'vo-sum'} style={{ color: s.tone }} data-state={s.state}>
              <span className="vo-dot" style={{ background: s.tone }} />
              {s.label}
              <b>{counts[s.state]}</b>
            </span>
          ))}
        </div>
        <div className="vo-legend" aria-label="階層の色">
          {TIERS.map((t) => (
            <span key={t.tier} className="vo-legend-item">
              <span className="vo-swatch" style={{ background: t.color }} />
              {t.label}
            </span>
          ))}
        </div>
        <div className="vo-tools">
          <button
            type="button"
            className="vo-add"
            disabled={adding}
            title={dept === null ? '新しいセッションを追加' : `${labelOf(dept)} に新しいセッションを追加`}
            onClick={addSession}
          >
            ＋ {adding ? '起動中…' : dept === null ? 'セッション追加' : 'この部署に追加'}
          </button>
          <button type="button" title="ドラッグ配置を保ったまま全体を表示" onClick={fitEverything}>
            全体表示
          </button>
          <button
            type="button"
            aria-pressed={showAbsent}
            title="過去に閉じたセッションを『不在(空席)』カードとして表示"
            onClick={() => {
              setShowAbsent(!showAbsent);
              writeShowAbsent(!showAbsent);
            }}
          >
            不在も表示
          </button>
          <button
            type="button"
            className="vo-mode"
            title="PC画面のStatus表示と実際の端末出力を切り替え"
            onClick={() => setMode(mode === 'status' ? 'screen' : 'status')}
          >
            <Icon name={mode === 'status' ? 'grid' : 'list'} />
            {mode === 'status' ? '実画面' : 'Status'}
          </button>
          <button type="button" title="キャラを追加・管理" onClick={() => setDialog('characters')}>
            <Icon name="users" />
            キャラ
          </button>
          <button type="button" title="タスク種別ごとの担当エージェント (Claude / Codex) を設定" onClick={() => setDialog('agents')}>
            <Icon name="settings" />
            エージェント
          </button>
          <button type="button" className="vo-close" title="オフィスを閉じる (Esc)" aria-label="オフィスを閉じる" onClick={onClose}>
            <Icon name="close" />
          </button>
        </div>
      </header>
      <div className={panning ? 'vo-stage is-panning' : 'vo-stage'} ref={stageRef} onMouseDown={onStageMouseDown}>
        {shown.length === 0 ? (
          <div className="vo-empty">動いているセッションがありません</div>
        ) : (
          <div className="vo-canvas" style={canvasStyle}>
            {layout.zones.map((z) => (
              <div key={z.cwd} className="vo-zone" hidden={hidden(z.cwd)} style={{ left: z.x, top: z.y, width: z.w, height: z.h }}>
                <button
                  type="button"
                  className="vo-zone-label"
                  title={`${z.label} 部署だけを見る`}
                  onMouseDown={(e) => e.stopPropagation()}
                  onClick={() => {
                    setFocus(null);
                    setDept(z.cwd);
                  }}
                >
                  <span aria-hidden="true">🏢</span>
                  {z.label}
                </button>
              </div>
            ))}
            <svg className="vo-links" aria-hidden="true">
              {layout.cards.map((c) => {
                if (!c.parentId) return null;
                const p = posOf.get(c.parentId);
                const s = byId.get(c.id);
                if (!p || !s || hidden(s.cwd)) return null;
                return (
                  <line
                    key={c.id}
                    x1={p.x}
                    y1={p.y}
                    x2={c.x}
                    y2={c.y}
                    stroke={teamColor(c.parentId)}
                    strokeWidth={2.6}
                    strokeOpacity={0.9}
                    strokeLinecap="round"
                  />
                );
              })}
            </svg>
            {layout.cards.map((c) => {
              const s = byId.get(c.id);
              if (!s) return null;
              return (
                <DeskCard
                  key={c.id}
                  session={s}
                  x={c.x}
                  y={c.y}
                  depth={c.depth}
                  state={states.get(c.id) ?? 'working'}
                  ch={assigned.get(c.id)!}
                  isMaster={c.id === masterId}
                  isMain={c.id === mainId}
                  dragged={dragging.has(c.id)}
                  outside={hidden(s.cwd)}
                  kids={c.depth === 0 ? (children.get(c.id)?.length ?? 0) : 0}
                  role={book.roles[c.id] ?? null}
                  pinned={pinnedIds.includes(c.id)}
                  actions={dept !== null}
                  transition={focus === null}
                  message={messages[c.id]}
                  deptLabel={labelOf(s.cwd)}
                  mode={mode}
                  actionsFor={cardActions}
                />
              );
            })}
            {layout.absent.map((a) => {
              const p = absent.cards.get(a.key)?.find((x) => x.sessionId === a.sessionId);
              if (!p) return null;
              const ch = characterBook.assign(p.sessionId, null, book.all);
              const key = `${p.agent}:${p.sessionId}`;
              const waking = resuming.has(key);
              return (
                <div
                  key={`${a.key}\u0000${a.sessionId}`}
                  className={waking ? 'vo-absent is-waking' : 'vo-absent'}
                  hidden={hidden(a.key)}
                  data-session-id={p.sessionId}
                  title={waking ? '再開中…' : `${p.cwd}\nクリックで再開 (resume)`}
                  style={{ left: a.x, top: a.y }}
                  onMouseDown={(e) => onAbsentMouseDown(e, p)}
                >
                  <div className="vo-absent-monitor">
                    <Face c={ch} working={false} className="vo-absent-pic" />
                    <span className="vo-absent-tag">{waking ? '再開中…' : '不在'}</span>
                  </div>
                  <div className="vo-plate">
                    <Face c={ch} working={false} />
                    <div className="vo-plate-text">
                      <div className="vo-name">{ch.name}</div>
                      <div className="vo-when">{relativeTime(p.updatedMs, Date.now())}</div>
                      <div className="vo-preview">{previewText(p.preview)}</div>
                      <div className="vo-dept-line">
                        <span aria-hidden="true">🏢</span>
                        <span className="vo-dept-name">{labelOf(p.cwd)}</span>
                        <AgentBadge agent={p.agent} />
                      </div>
                    </div>
                  </div>
                </div>
              );
            })}
            {overflowTexts.map(
              (o) =>
                o && (
                  <div key={o.cwd} className="vo-overflow" hidden={hidden(o.cwd)} style={{ left: o.x, top: o.y }}>
                    ＋他{o.n}件
                  </div>
                ),
            )}
          </div>
        )}
        {workspaceShown && workspace && byId.get(workspace) && (
          <PinnedWorkspace
            session={byId.get(workspace)!}
            others={shown.filter((s) => s.cwd === dept && s.id !== workspace)}
            states={states}
            assigned={assigned}
            mode={mode}
            onUnpin={() => {
              store.getState().unpin(workspace);
              setWorkspace(null);
            }}
            onPick={(id) => {
              if (!store.getState().pinnedIds.includes(id)) store.getState().pin(id);
              setWorkspace(id);
            }}
          />
        )}
        {focused && (
          <FocusView
            focused={focused}
            sessions={shown.filter((s) => s.cwd === focused.cwd)}
            states={states}
            assigned={assigned}
            mode={mode}
            sidebar={sidebar}
            onHideSidebar={() => setSidebar(false)}
            onBack={() => setFocus(null)}
            onFocus={openFocus}
            onWork={(id) => {
              store.getState().setMain(id);
              requestAnimationFrame(() => terminalHost.focus(id));
              onClose();
            }}
          />
        )}
        {guide && (
          <div className="vo-guide" role="status" aria-label="オフィスのキーボードショートカット">
            <b>ショートカット</b>
            <span>
              <kbd>{linuxKey('⌘↑')}</kbd>上の階層
            </span>
            <span>
              <kbd>{linuxKey('⌘↓')}</kbd>下の階層
            </span>
            <span>
              <kbd>{linuxKey('⌘←')}</kbd>
              <kbd>{linuxKey('⌘→')}</kbd>
              {focus !== null ? 'セッション切替' : '部署切替'}
            </span>
            {focus !== null && (
              <span>
                <kbd>{linuxKey('⌘L')}</kbd>サイドバー
              </span>
            )}
            <span>
              <kbd>{linuxKey('⌘K')}</kbd>表示切替
            </span>
            <button type="button" title={keyText('ショートカットを隠す (⌘K)')} aria-label="ショートカットを隠す" onClick={() => setGuide(false)}>
              <Icon name="close" />
            </button>
          </div>
        )}
        {dialog === 'characters' && <CharacterSettings onClose={() => setDialog(null)} />}
        {dialog === 'agents' && <AgentPolicySettings onClose={() => setDialog(null)} />}
      </div>
      {dialog === 'picker' && <NewSessionPicker onClose={() => setDialog(null)} />}
    </div>
  );
}
