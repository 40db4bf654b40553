// The work area: every visible session as a card, placed by the main or the tile layout.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useSessionStore, type SessionRecord } from '../store';
import { terminalHost } from '../terminal';
import { computeLayout, outsideStage, sameCard, scrollRail, type Card } from './layout';
import { SessionPane, type PaneVariant } from './SessionPane';
import { SessionThumb } from './SessionThumb';
import { Icon } from '../common/Icon';
import { GroupPickOverlay, parentSummary, sameTeamRole, teamRoleOf, type TeamRole } from './teams';
import './stage.css';
import './thumbs.css';

function useStageSize(ref: React.RefObject<HTMLDivElement | null>): { width: number; height: number } | null {
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const r = el.getBoundingClientRect();
      setSize((old) => (old && old.width === r.width && old.height === r.height ? old : { width: r.width, height: r.height }));
    };
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    window.addEventListener('resize', measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [ref]);
  return size;
}

export function SessionStage() {
  const ref = useRef<HTMLDivElement>(null);
  const size = useStageSize(ref);
  const [railScroll, setRailScroll] = useState(0);
  const [resizing, setResizing] = useState(false);
  const sessions = useSessionStore((s) => s.sessions);
  const mainId = useSessionStore((s) => s.mainId);
  const pinnedIds = useSessionStore((s) => s.pinnedIds);
  const teamOf = useSessionStore((s) => s.teamOf);
  const stayIds = useSessionStore((s) => s.stayIds);
  const stayOrder = useSessionStore((s) => s.stayOrder);
  const skippedIds = useSessionStore((s) => s.skippedIds);
  const mainAt = useSessionStore((s) => s.mainAt);
  const viewMode = useSessionStore((s) => s.viewMode);
  const railOpen = useSessionStore((s) => s.railOpen);
  const railWidth = useSessionStore((s) => s.railWidth);
  const pinColWidth = useSessionStore((s) => s.pinColWidth);

  const layout = useMemo(
    () =>
      size
        ? computeLayout({
            width: size.width,
            height: size.height,
            viewMode,
            sessions,
            mainId,
            pinnedIds,
            teamOf,
            stayIds,
            stayOrder,
            skippedIds,
            mainAt,
            railOpen,
            railWidth,
            pinColWidth,
            railScroll,
          })
        : null,
    [size, viewMode, sessions, mainId, pinnedIds, teamOf, stayIds, stayOrder, skippedIds, mainAt, railOpen, railWidth, pinColWidth, railScroll],
  );

  // The wheel listener must be able to cancel the page scroll, so it is not passive.
  const latest = useRef({ layout, railOpen });
  useEffect(() => {
    latest.current = { layout, railOpen };
  });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const { layout: l, railOpen: open } = latest.current;
      if (!l || viewModeOf() !== 'main') return;
      const x = e.clientX - el.getBoundingClientRect().left;
      const next = scrollRail(l, { railOpen: open }, x, e.deltaY);
      if (next !== l.scroll) {
        e.preventDefault();
        setRailScroll(next);
      }
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  const byId = useMemo(() => new Map(sessions.map((r) => [r.id, r])), [sessions]);
  const main = byId.get(mainId ?? '');
  const parentId = main ? teamOf[main.id] : undefined;
  const parent = parentId && parentId !== main?.id ? byId.get(parentId) : undefined;
  const showBack = viewMode === 'main' && layout?.main && parent && !parent.parentId;

  const startResize = (e: React.MouseEvent) => {
    if (!layout || layout.pinResizerLeft === null) return;
    e.preventDefault();
    const startX = e.clientX;
    const from = pinColWidth > 0 ? pinColWidth : layout.pinResizerLeft;
    setResizing(true);
    document.body.classList.add('resizing');
    document.body.style.cursor = 'col-resize';
    const move = (m: MouseEvent) => useSessionStore.getState().setPinColWidth(from + (m.clientX - startX));
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      document.body.classList.remove('resizing');
      document.body.style.cursor = '';
      setResizing(false);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  return (
    <div ref={ref} className={resizing ? 'session-stage no-anim' : 'session-stage'} data-view-mode={viewMode}>
      {layout?.cards.map((c) => {
        const r = byId.get(c.id);
        return r ? (
          <StageCard key={c.id} card={c} session={r} team={teamRoleOf(r.id, teamOf, byId)} offstage={size ? outsideStage(c.rect, size) : false} />
        ) : null;
      })}
      {layout && layout.pinResizerLeft !== null && (
        <div
          className="pin-resizer"
          title="ドラッグでピン留めの幅を変更"
          style={{ left: layout.pinResizerLeft - 4, height: size?.height }}
          onMouseDown={startResize}
        />
      )}
      {showBack && layout?.main && parent && (
        <button
          type="button"
          className="back-to-parent"
          title="この子を立てた親セッションに戻る"
          style={{ left: layout.main.left + 10, top: layout.main.top + 10 }}
          onClick={() => {
            useSessionStore.getState().setMain(parent.id);
            terminalHost.focus(parent.id);
          }}
        >
          <Icon name="arrow-left" />
          親にもどる
        </button>
      )}
      {layout && viewMode === 'main' && railOpen && layout.railCount === 0 && (
        <div className="rail-empty" style={{ width: railWidth }}>
          ここにプレビューサイドバーが出ます
        </div>
      )}
    </div>
  );
}

const viewModeOf = () => useSessionStore.getState().viewMode;

function TeamBadge({ id }: { id: string }) {
  const text = useSessionStore((s) => parentSummary(id, s.sessions, s.teamOf));
  if (!text) return null;
  return (
    <span className="team-badge" title="このセッションが束ねている子の状況">
      {text}
    </span>
  );
}

type StageCardProps = { card: Card; session: SessionRecord; team: TeamRole | null; offstage: boolean };

/// The layout and the team marks are computed afresh on every change of the store; a card whose
/// place, session record and marks are the same draws nothing again.
const sameStageCard = (a: StageCardProps, b: StageCardProps) =>
  a.session === b.session && a.offstage === b.offstage && sameCard(a.card, b.card) && sameTeamRole(a.team, b.team);

/// A card takes its new rectangle at once, so its terminal fits a single time to the final size,
/// and only appears to travel there: the move is played back as a transform from the old
/// rectangle (first, last, invert, play).
const StageCard = memo(function StageCard({ card, session, team, offstage }: StageCardProps) {
  const grouping = useSessionStore((s) => s.grouping);
  const { left, top, width, height } = card.rect;
  // Follow mode turns the view between the rail and the tiles whenever every session gets busy
  // or one stops: a face once drawn stays, hidden, for the next turn instead of being drawn
  // afresh in the task that turns (on two busy cores the turn back to the rail took half as
  // long, about 20 ms). Only a tile's pane is kept: it drives no viewer of its own.
  const pane: PaneVariant | null = card.role === 'rail' ? null : card.role;
  const kept = useRef<{ thumb: boolean; tile: { variant: PaneVariant; pinIndex?: number } | null }>({ thumb: false, tile: null });
  if (pane === null) kept.current.thumb = true;
  else kept.current.tile = card.tile ? { variant: pane, pinIndex: card.pinIndex } : null;
  const tile = kept.current.tile;
  const ref = useRef<HTMLDivElement>(null);
  const previous = useRef<{ left: number; top: number; width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    const from = previous.current;
    previous.current = { left, top, width, height };
    if (!el || !from || el.closest('.no-anim')) return;
    if (from.left === left && from.top === top && from.width === width && from.height === height) return;
    const sx = width > 0 ? from.width / width : 1;
    const sy = height > 0 ? from.height / height : 1;
    el.style.transition = 'none';
    el.style.transform = `translate(${from.left - left}px, ${from.top - top}px) scale(${sx}, ${sy})`;
    const frame = requestAnimationFrame(() => {
      el.style.transition = '';
      el.style.transform = '';
    });
    return () => cancelAnimationFrame(frame);
  }, [left, top, width, height]);
  // The team and grouping marks sit on the card's frame, inside the positioned card.
  const frame = ['card-frame', team?.child && 'team-child', team?.parent && 'team-parent', grouping && 'grouping-dim'].filter(Boolean).join(' ');
  const accent = team ? ({ '--team-accent': team.accent } as React.CSSProperties) : undefined;
  return (
    <div ref={ref} className={`session-card role-${card.role}${offstage ? ' offstage' : ''}`} data-session-id={session.id} style={{ left, top, width, height }}>
      <div className={frame} style={accent}>
        {kept.current.thumb && <SessionThumb session={session} bare={team?.child === true} hidden={pane !== null} />}
        {pane !== null ? (
          <SessionPane session={session} variant={pane} pinIndex={card.pinIndex} tile={card.tile} />
        ) : (
          tile && <SessionPane session={session} variant={tile.variant} pinIndex={tile.pinIndex} tile hidden />
        )}
        {team?.parent && <TeamBadge id={session.id} />}
        {grouping && <GroupPickOverlay id={session.id} />}
      </div>
    </div>
  );
}, sameStageCard);
