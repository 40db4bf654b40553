// How the interface names, colours and ranks the six statuses the back end detects.
import type { SessionStatus } from '../ipc';

export interface StatusInfo {
  label: string;
  colorVar: string;
  pulse: boolean;
  /// 0 is the most urgent.
  rank: number;
}

export const STATUS_TABLE: Readonly<Record<SessionStatus, StatusInfo>> = {
  'awaiting-approval': { label: '承認待ち', colorVar: '--c-status-awaiting-approval', pulse: true, rank: 0 },
  error: { label: 'エラー', colorVar: '--c-status-error', pulse: false, rank: 1 },
  'awaiting-input': { label: '指示待ち', colorVar: '--c-status-awaiting-input', pulse: false, rank: 2 },
  running: { label: '作業中', colorVar: '--c-status-running', pulse: true, rank: 3 },
  starting: { label: '起動中', colorVar: '--c-status-starting', pulse: true, rank: 4 },
  exited: { label: '終了', colorVar: '--c-status-exited', pulse: false, rank: 5 },
};

/// The statuses a badge stays quiet about: the ordinary working states.
export function showsBadge(status: SessionStatus): boolean {
  return status !== 'running' && status !== 'awaiting-input';
}
