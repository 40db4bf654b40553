// The progress status file an agent keeps at <cwd>/.korvane/status-<id>.json, and what a
// thumbnail draws from it.
import type { SessionRecord } from '../store';

export interface ProgressStatus {
  task?: string;
  activity?: string;
  phase?: string;
  progress?: number;
  result?: string;
  blocker?: string;
}

const TEXT_KEYS = ['task', 'activity', 'phase', 'result', 'blocker'] as const;

/// The file's record, or null for anything that is not a usable status: text that does not
/// parse (a file caught half-written), JSON that is not an object, or a progress that is not a
/// finite number in 0…1. A file in that state shows the terminal summary, never a ring.
export function parseProgressStatus(text: string): ProgressStatus | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const raw = value as Record<string, unknown>;
  const out: ProgressStatus = {};
  for (const k of TEXT_KEYS) if (typeof raw[k] === 'string') out[k] = raw[k] as string;
  const p = raw.progress;
  if (typeof p === 'number') {
    if (!Number.isFinite(p) || p < 0 || p > 1) return null;
    out.progress = p;
  } else if (p !== undefined && p !== null) {
    return null;
  }
  return out;
}

export function hasContent(s: ProgressStatus | null): boolean {
  if (!s) return false;
  return Boolean(s.task || s.activity || s.result || s.blocker || s.phase) || typeof s.progress === 'number';
}

export const statusFilePath = (cwd: string, id: string) => `${cwd.replace(/\/+$/, '')}/.korvane/status-${id}.json`;
export const sharedStatusPath = (cwd: string) => `${cwd.replace(/\/+$/, '')}/.korvane/status.json`;

/// The files a session's status comes from, in the order they count: its own, then (only when no
/// other session shares the folder) the folder's common one.
export function statusPaths(id: string, cwd: string, aloneInFolder: boolean): string[] {
  return aloneInFolder ? [statusFilePath(cwd, id), sharedStatusPath(cwd)] : [statusFilePath(cwd, id)];
}

/// A session's status from the texts of its statusPaths (null for a file that could not be
/// read): the first usable one.
export function statusOfTexts(texts: ReadonlyArray<string | null>): ProgressStatus | null {
  for (const text of texts) {
    const status = text === null ? null : parseProgressStatus(text);
    if (status) return status;
  }
  return null;
}

/// Reads a session's status: its own file, else (only when no other session shares the folder)
/// the folder's common file. Every failure reads as none.
export async function readProgressStatus(
  id: string,
  cwd: string,
  aloneInFolder: boolean,
  readMany: (paths: string[]) => Promise<ReadonlyArray<string | null>>,
): Promise<ProgressStatus | null> {
  const texts = await readMany(statusPaths(id, cwd, aloneInFolder)).catch(() => []);
  return statusOfTexts(texts);
}

export const PHASE_LABELS: Record<string, string> = {
  planning: '計画中',
  implementing: '実装中',
  testing: '検証中',
  done: '完了',
  blocked: '要対応',
};

export const phaseLabel = (phase: string) => PHASE_LABELS[phase] ?? phase;

const AMBER = '#e0a23a';
const TEAL = 'var(--c-teal-500, #36a3b8)';

export type ProgressView =
  | { kind: 'done'; task?: string; text: string }
  | { kind: 'stop'; icon: string; label: string; tone: string; task?: string; activity: string; blocker?: string }
  | { kind: 'busy'; ring: number | null; tone: string; task?: string; chip: string | null; blocked: boolean; activity: string; blocker?: string };

/// The progress view of a status with content, for the session as it is now.
export function progressView(s: ProgressStatus, r: Pick<SessionRecord, 'status' | 'inputOrigin'>): ProgressView {
  const busy = r.status === 'running' || r.status === 'starting';
  const task = s.task || undefined;
  const blocker = s.blocker || undefined;
  if (s.phase === 'done') return { kind: 'done', task, text: s.result || s.activity || '完了' };
  if (!busy) {
    const stop = stopOf(r);
    return { kind: 'stop', ...stop, task, activity: s.activity || '—', blocker };
  }
  return {
    kind: 'busy',
    ring: typeof s.progress === 'number' ? s.progress : null,
    tone: s.phase === 'blocked' ? AMBER : TEAL,
    task,
    chip: s.phase ? phaseLabel(s.phase) : null,
    blocked: s.phase === 'blocked',
    activity: s.activity || '作業中…',
    blocker,
  };
}

function stopOf(r: Pick<SessionRecord, 'status' | 'inputOrigin'>): { icon: string; label: string; tone: string } {
  switch (r.status) {
    case 'awaiting-input':
      return { icon: '⏸', label: '指示待ち', tone: AMBER };
    case 'awaiting-approval':
      return { icon: '❗', label: r.inputOrigin === 'human' ? '直接指示の承認待ち' : '親へ権限移譲', tone: AMBER };
    case 'error':
      return { icon: '⚠', label: 'エラーで停止', tone: '#e0524d' };
    case 'exited':
    case 'running':
    case 'starting':
      return { icon: '■', label: '終了', tone: 'var(--c-text-dim, #8a96a0)' };
  }
}

export const RING_RADIUS = 18;
export const RING_CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;

/// The ring's dash offset and its number; without a value, indeterminate.
export function ringGeometry(value: number | null | undefined): { offset: number; text: string | null; indeterminate: boolean } {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    return { offset: 0.7 * RING_CIRCUMFERENCE, text: null, indeterminate: true };
  }
  const v = Math.min(1, Math.max(0, value));
  return { offset: RING_CIRCUMFERENCE * (1 - v), text: String(Math.round(v * 100)), indeterminate: false };
}

/// The text body of a status-mode thumbnail without a progress view.
export function summaryText(lines: string[], status: SessionRecord['status'], error: string | null = null): string {
  // A failed session's one line is why it failed, not whatever its screen printed last.
  if (status === 'error' && error) return error;
  const last = lines[lines.length - 1];
  if (last !== undefined) return last;
  return status === 'running' || status === 'starting' ? '実行中…' : '出力待ち…';
}
