// Teams: the watch button that starts choosing children, the pick overlay on every card, the
// grouping bar, and the agent choice that starts the watching parent.
import { useEffect, useState } from 'react';
import type { AgentKind } from '../ipc';
import { statusCounts, teamChildren, teamColor, teamSummary, useSessionStore, type SessionRecord } from '../store';
import { sessionOps } from '../sessions';
import { track } from '../analytics/track';

/// The valid selection: ids still naming top-level sessions that have not ended, in click order.
export function validSelection(selection: string[], sessions: SessionRecord[]): SessionRecord[] {
  return selection.flatMap((id) => {
    const r = sessions.find((x) => x.id === id);
    return r && !r.parentId && r.status !== 'exited' && r.status !== 'error' ? [r] : [];
  });
}

/// The summary of a parent's children ("子3 · 作業中2 / 待ち1"), over all of them.
export function parentSummary(parentId: string, sessions: SessionRecord[], teamOf: Record<string, string>): string | null {
  const top = sessions.filter((r) => !r.parentId);
  const kids = teamChildren(top, teamOf).get(parentId);
  return kids && kids.length > 0 ? teamSummary(statusCounts(kids)) : null;
}

export interface TeamRole {
  parent: boolean;
  child: boolean;
  accent: string;
}

/// A team parent has a present top-level child; a child's parent is a present top-level session.
/// In a team of teams a session is both: it keeps its own team's accent and its summary.
export function teamRoleOf(id: string, teamOf: Record<string, string>, byId: Map<string, SessionRecord>): TeamRole | null {
  if (byId.get(id)?.parentId) return null;
  const up = teamOf[id];
  const p = up !== undefined && up !== id ? byId.get(up) : undefined;
  const child = Boolean(p && !p.parentId);
  const parent = Object.entries(teamOf).some(([c, par]) => par === id && c !== id && byId.get(c) !== undefined && !byId.get(c)?.parentId);
  if (!child && !parent) return null;
  return { parent, child, accent: teamColor(parent ? id : (up as string)) };
}

export function sameTeamRole(a: TeamRole | null, b: TeamRole | null): boolean {
  return a === b || (a !== null && b !== null && a.parent === b.parent && a.child === b.child && a.accent === b.accent);
}

export function WatchButton() {
  const grouping = useSessionStore((s) => s.grouping);
  const anyTop = useSessionStore((s) => s.sessions.some((r) => !r.parentId));
  if (!anyTop) return null;
  return (
    <button
      type="button"
      className={grouping ? 'group-button active' : 'group-button'}
      title={grouping ? '見張りをやめる' : 'セッションを選んで、あなたの代わりにそれを見張る親エージェントを作る'}
      onClick={() => {
        const s = useSessionStore.getState();
        const starting = !s.grouping;
        if (starting) s.startGrouping();
        else s.endGrouping();
        track('ui_action', { control: 'group', method: 'click', started: starting, sessions_open: s.sessions.length });
      }}
    >
      <img src="/logo.png" alt="見張り" width={18} height={18} />
    </button>
  );
}

/// Covers a card while grouping; a click adds the session to the selection or takes it out.
export function GroupPickOverlay({ id }: { id: string }) {
  const selected = useSessionStore((s) => s.groupSelection.includes(id));
  return (
    <div
      className={selected ? 'tile-select-overlay grouping-pick selected' : 'tile-select-overlay grouping-pick'}
      title={selected ? 'クリックで選択を外す' : 'クリックで子に選ぶ'}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation();
        useSessionStore.getState().toggleGroupSelect(id);
      }}
    >
      <span className="grouping-check">{selected ? '✓' : ''}</span>
    </div>
  );
}

export function GroupingBar() {
  const grouping = useSessionStore((s) => s.grouping);
  const selection = useSessionStore((s) => s.groupSelection);
  const sessions = useSessionStore((s) => s.sessions);
  const [choosing, setChoosing] = useState(false);
  if (!grouping) return null;
  const n = validSelection(selection, sessions).length;
  return (
    <>
      <div className="grouping-bar" role="toolbar">
        <span className="grouping-text">{n === 0 ? '見張ってもらうセッションをクリックして選択' : `${n} 個を見張る親を作ります`}</span>
        <button type="button" className="grouping-cancel" onClick={() => useSessionStore.getState().endGrouping()}>
          キャンセル
        </button>
        <button type="button" className="grouping-confirm" disabled={n === 0} onClick={() => setChoosing(true)}>
          決定
        </button>
      </div>
      {choosing && (
        <AgentChoiceDialog
          title="どちらのエージェントに見張らせますか？"
          subtitle={`${n} 個のセッションを見張ります`}
          initial="claude"
          confirmHint="Enter で作成"
          onPick={(agent) => void sessionOps.groupIntoTeam(agent)}
          onClose={() => setChoosing(false)}
        />
      )}
    </>
  );
}

const OPTIONS: Array<{ agent: AgentKind; name: string; hint: string }> = [
  { agent: 'claude', name: 'Claude', hint: '状態バッジ・承認待ち検出あり' },
  { agent: 'codex', name: 'Codex', hint: '状態検出なし (終了まで実行中表示)' },
];

export function AgentChoiceDialog({
  title,
  subtitle,
  initial,
  confirmHint = 'Enter で決定',
  onPick,
  onClose,
}: {
  title: string;
  subtitle?: string;
  initial: AgentKind;
  confirmHint?: string;
  onPick: (agent: AgentKind) => void;
  onClose: () => void;
}) {
  const [current, setCurrent] = useState<AgentKind>(initial);

  useEffect(() => {
    useSessionStore.getState().pushOverlay();
    return () => useSessionStore.getState().popOverlay();
  }, []);

  // Caught on the window before anything else sees the keys while the dialog is open.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
      else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') setCurrent((c) => (c === 'claude' ? 'codex' : 'claude'));
      else if (e.key === 'Enter') {
        onClose();
        onPick(current);
      } else return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [current, onClose, onPick]);

  return (
    <div className="ns-picker-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="agent-choice" role="dialog" aria-label={title}>
        <div className="agent-choice-title">{title}</div>
        {subtitle && <div className="agent-choice-subtitle">{subtitle}</div>}
        <div className="agent-choice-options">
          {OPTIONS.map((o) => (
            <button
              key={o.agent}
              type="button"
              className={current === o.agent ? 'agent-option active' : 'agent-option'}
              aria-pressed={current === o.agent}
              data-agent={o.agent}
              onMouseEnter={() => setCurrent(o.agent)}
              onClick={() => {
                onClose();
                onPick(o.agent);
              }}
            >
              <span className="agent-option-name">{o.name}</span>
              <span className="agent-option-hint">{o.hint}</span>
            </button>
          ))}
        </div>
        <div className="agent-choice-help">
          <span>← → で選択</span>
          <span>{confirmHint}</span>
          <span>Esc で取消</span>
        </div>
      </div>
    </div>
  );
}
