import type { SessionStatus } from '../ipc';
import { STATUS_TABLE, showsBadge } from './statusTable';
import './status.css';

export function StatusBadge({ status, size = 'md' }: { status: SessionStatus; size?: 'sm' | 'md' }) {
  if (!showsBadge(status)) return null;
  const info = STATUS_TABLE[status];
  const className = ['status-badge', info.pulse ? 'pulse' : '', `size-${size}`].filter(Boolean).join(' ');
  return (
    <span className={className} style={{ color: `var(${info.colorVar})` }} data-status={status}>
      <span className="dot" />
      {info.label}
    </span>
  );
}
