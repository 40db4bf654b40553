// A session not shown at full size: in the rail, under its team parent, as a stayed session in
// the tile view. The header tells its status and agent; the body what it is doing now.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { alertText } from '../ipc';
import { useSessionStore, type SessionRecord } from '../store';
import { TerminalSlot, terminalHost } from '../terminal';
import { StatusBadge } from '../status';
import { sessionOps } from '../sessions';
import { pluginIdOfPath } from '../plugins/catalog';
// Every plugin's own renderer is registered before a plugin view draws (the registrations come
// with the stage's chunk, not the first screen's).
import '../plugins';
import { PluginView, RefreshCountdown } from '../plugins/PluginView';
import { Icon } from '../common/Icon';
import { useChromeCapture } from '../viewers/ChromePreview';
import { ProgressRing } from './ProgressRing';
import { CicBadge, pickCard } from './SessionPane';
import { errorLine, sameLines, thumbLines, type ThumbLines } from './thumbLines';
import { onThumbTick, ReadPace } from './thumbClock';
import { readStatusFiles } from './statusReads';
import { watchOnScreen } from './onScreen';
import { hasContent, progressView, readProgressStatus, summaryText, type ProgressStatus } from './progress';
import { DRAG_THRESHOLD, dropTarget, inside, railBox, type Box } from './stayDrag';
import { SidebarAudioPlayer } from '../audio';
import { keyText } from '../common/shortcutTable';

export const THUMB_POLL_MS = 900;

export type ThumbMode = 'status' | 'screen';

const NO_LINES: ThumbLines = { lines: [], busy: false };

/// The most ticks a quiet thumbnail waits between reads of its progress file (7 s).
export const PROGRESS_MAX_STRIDE = 8;

/// The thumbnail's readings: the terminal's last lines and the progress file, at once and then
/// every 900 ms on the clock all thumbnails share; unchanged readings keep the old values, so
/// nothing redraws. The lines are read again only once the terminal has parsed more output, and
/// a progress file that reads the same again is read half as often each time, down to once in
/// 8 ticks, until it changes or output comes: two dozen idle sessions read their terminals and
/// asked the back end for their files every tick, which kept the window busy with nothing
/// happening. A thumbnail off the screen (the rail scrolled, its group folded) is not read
/// until it comes back, and then at once.
function useReadings(session: SessionRecord, alone: boolean, enabled: boolean, box: RefObject<HTMLDivElement | null>) {
  const [lines, setLines] = useState<ThumbLines>(NO_LINES);
  const [progress, setProgress] = useState<ProgressStatus | null>(null);
  const { id, cwd } = session;
  const failed = session.status === 'error';
  useEffect(() => {
    if (!enabled) return;
    let alive = true;
    let shownText = 'null';
    let inFlight = false;
    let parsed = -2;
    const pace = new ReadPace(PROGRESS_MAX_STRIDE);
    const tick = (now = false) => {
      const seen = terminalHost.parsedBytes(id);
      if (seen !== parsed || seen < 0) {
        parsed = seen;
        pace.reset();
        const rows = terminalHost.bufferLines(id);
        const next = thumbLines(rows.count, rows.at);
        // Only an ended session's screen is searched for its reason: it no longer changes.
        if (failed) next.error = errorLine(rows.count, rows.at);
        setLines((old) => (sameLines(old, next) ? old : next));
      }
      if (now) pace.reset();
      // One read at a time: a slow back end gets fewer polls, not a queue of them.
      if (inFlight || !pace.due()) return;
      inFlight = true;
      void readProgressStatus(id, cwd, alone, readStatusFiles).then((status) => {
        inFlight = false;
        if (!alive) return;
        const text = JSON.stringify(status);
        pace.read(text !== shownText);
        if (text === shownText) return;
        shownText = text;
        setProgress(status);
      });
    };
    let onScreen = true;
    const unwatch = box.current
      ? watchOnScreen(box.current, (now) => {
          const back = now && !onScreen;
          onScreen = now;
          if (back) tick(true);
        })
      : () => undefined;
    tick(true);
    const stop = onThumbTick(() => {
      if (onScreen) tick();
    }, THUMB_POLL_MS);
    return () => {
      alive = false;
      stop();
      unwatch();
    };
  }, [id, cwd, alone, enabled, box, failed]);
  return { lines, progress };
}

/// Stayed thumbnails move up and down the rail by dragging.
function useStayDrag(id: string, enabled: boolean) {
  const [dragging, setDragging] = useState(false);
  const swallowClick = useRef(false);
  const onMouseDown = (e: React.MouseEvent<HTMLDivElement>) => {
    if (!enabled || e.button !== 0 || (e.target as Element).closest('button')) return;
    const el = e.currentTarget;
    const start = el.getBoundingClientRect();
    const grab = e.clientY - start.top;
    const startY = e.clientY;
    const originalOrder = [...useSessionStore.getState().stayOrder];
    let lifted = false;
    let lastTarget: string | null | undefined;
    let box: Box | null = null;
    const others = () => [...document.querySelectorAll<HTMLElement>('.thumb.stay:not([hidden])')].filter((t) => t !== el && t.dataset.sessionId);
    const move = (m: MouseEvent) => {
      if (!lifted) {
        if (Math.abs(m.clientY - startY) < DRAG_THRESHOLD) return;
        lifted = true;
        const boxes = [start, ...others().map((t) => t.getBoundingClientRect())];
        box = railBox(boxes.map((r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom })));
        document.body.style.userSelect = 'none';
        Object.assign(el.style, {
          position: 'fixed',
          zIndex: '9999',
          transition: 'none',
          pointerEvents: 'none',
          left: `${start.left}px`,
          width: `${start.width}px`,
          height: `${start.height}px`,
        });
        setDragging(true);
      }
      el.style.top = `${m.clientY - grab}px`;
      const slots = others().map((t) => {
        const r = t.getBoundingClientRect();
        return { id: t.dataset.sessionId as string, top: r.top, bottom: r.bottom };
      });
      const target = dropTarget(slots, m.clientY);
      if (target !== lastTarget) {
        lastTarget = target;
        useSessionStore.getState().moveStay(id, target);
      }
    };
    const up = (u: MouseEvent) => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      if (!lifted) return;
      document.body.style.userSelect = '';
      for (const k of ['position', 'zIndex', 'transition', 'pointerEvents', 'left', 'top', 'width', 'height'] as const) el.style[k] = '';
      setDragging(false);
      swallowClick.current = true;
      // A drag that ends outside the rail changes nothing: the order goes back to what it was.
      if (box && !inside({ ...box, top: -Infinity, bottom: Infinity }, u.clientX, u.clientY)) {
        const s = useSessionStore.getState();
        for (const sid of originalOrder) s.moveStay(sid, null);
      }
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  const takeSwallowedClick = () => {
    const was = swallowClick.current;
    swallowClick.current = false;
    return was;
  };
  return { dragging, onMouseDown, takeSwallowedClick };
}

export function SessionThumb({
  session,
  onClick,
  bare = false,
  mode = 'status',
  hidden = false,
}: {
  session: SessionRecord;
  onClick?: () => void;
  bare?: boolean;
  mode?: ThumbMode;
  /// Kept for when the card is a thumbnail again: its header only, reading nothing.
  hidden?: boolean;
}) {
  const id = session.id;
  const selected = useSessionStore((s) => s.grouping && s.groupSelection.includes(id));
  const stay = useSessionStore((s) => s.stayIds.has(id));
  const skipped = useSessionStore((s) => s.skippedIds.has(id));
  const alone = useSessionStore((s) => s.sessions.filter((r) => r.cwd === session.cwd).length === 1);
  const plugin = pluginIdOfPath(session.cwd);
  const terminalSummary = !session.usesCic && plugin === null;
  const box = useRef<HTMLDivElement>(null);
  const { lines, progress } = useReadings(session, alone, terminalSummary && !hidden, box);
  const drag = useStayDrag(id, stay);

  const classes = ['thumb', `status-${session.status}`, skipped && 'skipped', stay && 'stay', drag.dragging && 'dragging', selected && 'is-selected'];
  const agent = session.agentKind === 'codex' ? 'Codex' : 'Claude';
  return (
    <div
      ref={box}
      className={classes.filter(Boolean).join(' ')}
      data-session-id={id}
      data-status={session.status}
      hidden={hidden}
      role="button"
      tabIndex={0}
      onMouseDown={drag.onMouseDown}
      onClick={() => {
        if (drag.takeSwallowedClick()) return;
        (onClick ?? (() => pickCard(id)))();
      }}
    >
      <div className={bare ? 'thumb-header bare' : 'thumb-header'}>
        <span className={`status-dot status-${session.status}`} />
        <StatusBadge status={session.status} size="sm" />
        <span className={`agent-badge agent-${session.agentKind ?? 'claude'} agent-xs`} title={`エージェント: ${agent}`}>
          {agent}
        </span>
        {stay && (
          <span className="stay-mark" title={keyText('ステイ中 (⌘S) — レールに固定・⌘←→/自動入れ替えの対象外。ドラッグで並べ替え')}>
            📌 ステイ
          </span>
        )}
        {session.usesCic && <CicBadge />}
        {skipped && (
          <span className="skip-mark">
            <Icon name="skip" size={12} />
            スキップ済
          </span>
        )}
        <span className="thumb-label" title={session.cwd}>
          {session.label}
        </span>
        <button
          type="button"
          className="pane-btn thumb-kill"
          title="kill"
          onMouseDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            void sessionOps.closeSession(id).catch((err: unknown) => window.alert(alertText('セッションを終了できませんでした', err)));
          }}
        >
          <Icon name="kill" size={14} />
        </button>
      </div>
      {!hidden && (
        <div className="thumb-body">
          {session.usesCic ? (
            <ChromeThumb sessionId={id} />
          ) : plugin !== null ? (
            <>
              <PluginView session={session} sidebar />
              <RefreshCountdown pluginId={plugin} running={session.status === 'running'} className="thumb-countdown" />
            </>
          ) : mode === 'screen' ? (
            <pre className="thumb-screen">{lines.lines.length ? lines.lines.map((l) => l || ' ').join('\n') : '出力待ち…'}</pre>
          ) : progress && hasContent(progress) ? (
            <ProgressBody status={progress} session={session} />
          ) : (
            <div className="thumb-text">{summaryText(lines.lines, session.status, lines.error ?? null)}</div>
          )}
        </div>
      )}
      {plugin !== null && !hidden && <SidebarAudioPlayer workdir={session.cwd} />}
      {/* The terminal stays hosted here so that it keeps its thumbnail size and its stream. */}
      {!hidden && (
        <div className="thumb-term" aria-hidden="true">
          <TerminalSlot sessionId={id} isMain={false} />
        </div>
      )}
    </div>
  );
}

function ProgressBody({ status, session }: { status: ProgressStatus; session: SessionRecord }) {
  const v = progressView(status, session);
  if (v.kind === 'done') {
    return (
      <div className="thumb-progress done">
        <span className="progress-check" style={{ color: '#5bd08a' }}>
          ✓
        </span>
        <div className="progress-lines">
          {v.task && <div className="progress-task">{v.task}</div>}
          <div className="progress-activity">{v.text}</div>
        </div>
      </div>
    );
  }
  if (v.kind === 'stop') {
    return (
      <div className="thumb-progress stop">
        <span className="progress-icon" style={{ color: v.tone }}>
          {v.icon}
        </span>
        <div className="progress-lines">
          {v.task && <div className="progress-task">{v.task}</div>}
          <span className="progress-chip" style={{ color: v.tone, borderColor: v.tone }}>
            {v.label}
          </span>
          <div className="progress-activity">{v.activity}</div>
          {v.blocker && <div className="progress-blocker">🆘 {v.blocker}</div>}
        </div>
      </div>
    );
  }
  return (
    <div className="thumb-progress busy">
      <ProgressRing value={v.ring} tone={v.tone} />
      <div className="progress-lines">
        {v.task && <div className="progress-task">{v.task}</div>}
        {v.chip !== null && <span className={v.blocked ? 'progress-chip blocked' : 'progress-chip'}>{v.chip}</span>}
        <div className="progress-activity">{v.activity}</div>
        {v.blocker && <div className="progress-blocker">🆘 {v.blocker}</div>}
      </div>
    </div>
  );
}

/// The shared Chrome capture of the session's window, as the preview shows it.
function ChromeThumb({ sessionId }: { sessionId: string }) {
  const windowId = useSessionStore((s) => s.chromeWindowIds[sessionId]);
  const { shot } = useChromeCapture(windowId);
  return shot ? <img className="thumb-chrome" src={shot.dataUrl} alt="Chrome" /> : <div className="thumb-text">Chrome を捕捉中…</div>;
}
