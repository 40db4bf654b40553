// A session as a thumbnail of the rail, a team child or a stay group member.
import type { SessionRecord } from '../store';
import { useSessionStore } from '../store';
import { TerminalSlot } from '../terminal';
import { StatusBadge } from '../status';
import { pickCard } from './SessionPane';

export function SessionThumb({ session }: { session: SessionRecord }) {
  const selected = useSessionStore((s) => s.grouping && s.groupSelection.includes(session.id));
  return (
    <div
      className={selected ? 'thumb is-selected' : 'thumb'}
      data-session-id={session.id}
      data-status={session.status}
      role="button"
      tabIndex={0}
      onClick={() => pickCard(session.id)}
    >
      <span className="thumb-label">
        <span className={`status-dot status-${session.status}`} /> {session.label}
        <StatusBadge status={session.status} size="sm" />
      </span>
      <TerminalSlot sessionId={session.id} isMain={false} />
    </div>
  );
}
