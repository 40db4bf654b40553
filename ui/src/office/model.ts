// What the office shows of the sessions: which ones, their office state and tier, the absent
// cards of past sessions, and the keyboard's stepping rule.
import type { HistorySession } from '../ipc';
import { findMasterSession, teamChildren, topLevelSessions, type SessionRecord, type TeamMap } from '../store';

export type OfficeState = 'working' | 'awaiting-input' | 'awaiting-approval' | 'resting';

export const OFFICE_STATES: ReadonlyArray<{ state: OfficeState; label: string; tone: string }> = [
  { state: 'working', label: '作業中', tone: '#36a3b8' },
  { state: 'awaiting-input', label: '指示待ち', tone: '#e0a23a' },
  { state: 'awaiting-approval', label: '承認待ち', tone: '#e0524d' },
  { state: 'resting', label: '休憩中', tone: '#8b949d' },
];

export const stateInfo = (s: OfficeState) => OFFICE_STATES.find((x) => x.state === s)!;

export interface Progress {
  phase?: string;
  activity?: string;
  updatedAtMs?: number;
}

export function officeState(status: SessionRecord['status'], progress: Progress | undefined): OfficeState {
  switch (status) {
    case 'awaiting-approval':
    case 'awaiting-input':
      return status;
    case 'exited':
    case 'error':
      return 'resting';
    case 'starting':
    case 'running':
      if (progress?.phase === 'done') return 'resting';
      if (progress?.phase === 'blocked') return 'awaiting-input';
      return 'working';
  }
}

export type Tier = 'master' | 'parent' | 'child' | 'grand';

export const TIERS: ReadonlyArray<{ tier: Tier; label: string; color: string }> = [
  { tier: 'master', label: 'マスター', color: '#e0a23a' },
  { tier: 'parent', label: '親', color: '#4f8ff0' },
  { tier: 'child', label: '子', color: '#9b7ff0' },
  { tier: 'grand', label: '孫', color: '#36b89a' },
];

export function tierOf(isMaster: boolean, depth: number): Tier {
  if (isMaster) return 'master';
  return depth <= 0 ? 'parent' : depth === 1 ? 'child' : 'grand';
}

export interface Shown {
  shown: SessionRecord[];
  roots: SessionRecord[];
  children: Map<string, string[]>;
  masterId: string | null;
}

/// Roots are the top-level sessions among those without a parent pane of their own; team
/// children come from all sessions; order is the store's.
export function shownSessions(sessions: SessionRecord[], teamOf: TeamMap): Shown {
  const roots = topLevelSessions(
    sessions.filter((r) => !r.parentId),
    teamOf,
  );
  const kids = teamChildren(sessions, teamOf);
  const ids = new Set(sessions.map((r) => r.id));
  const rootIds = new Set(roots.map((r) => r.id));
  const childIds = new Set<string>();
  for (const [parent, list] of kids) if (ids.has(parent)) for (const c of list) childIds.add(c.id);
  const shown = sessions.filter((r) => rootIds.has(r.id) || childIds.has(r.id));
  const shownIds = new Set(shown.map((r) => r.id));
  const children = new Map<string, string[]>();
  for (const [parent, list] of kids) {
    if (!shownIds.has(parent)) continue;
    const l = list.filter((c) => shownIds.has(c.id)).map((c) => c.id);
    if (l.length) children.set(parent, l);
  }
  return { shown, roots, children, masterId: findMasterSession(roots) ?? null };
}

export const ABSENT_PER_FOLDER = 6;
export const RECENT_START_MS = 30_000;

export interface AbsentGroups {
  /// Folder → the past sessions shown as absent cards.
  cards: Map<string, HistorySession[]>;
  /// Folder → how many more there were.
  overflow: Map<string, number>;
}

export function absentCards(past: HistorySession[], present: SessionRecord[], departments: string[]): AbsentGroups {
  const ids = new Set(present.map((r) => r.id));
  const folders = new Set(departments);
  const cards = new Map<string, HistorySession[]>();
  const overflow = new Map<string, number>();
  for (const p of past) {
    if (ids.has(p.sessionId)) continue;
    if (present.some((r) => r.cwd === p.cwd && Math.abs(r.createdAt - p.startedAt) <= RECENT_START_MS)) continue;
    if (!folders.has(p.cwd)) continue;
    const list = cards.get(p.cwd) ?? [];
    if (list.length < ABSENT_PER_FOLDER) {
      list.push(p);
      cards.set(p.cwd, list);
    } else {
      overflow.set(p.cwd, (overflow.get(p.cwd) ?? 0) + 1);
    }
  }
  return { cards, overflow };
}

/// One cyclic step through a list; from a value not in it, +1 gives the first element.
export function step<T>(list: T[], current: T | null, dir: 1 | -1): T | undefined {
  const n = list.length;
  if (n === 0) return undefined;
  const i = current === null ? -1 : list.indexOf(current);
  return list[(i + dir + n) % n];
}

/// The preview of a past session: whitespace collapsed, cut to 48 characters.
export function previewText(text: string | null | undefined): string {
  const t = (text ?? '').replace(/\s+/g, ' ').trim();
  if (!t) return '(履歴)';
  const chars = [...t];
  return chars.length > 48 ? chars.slice(0, 47).join('') + '…' : t;
}

export const transitionName = (id: string) => `office-session-${id.replace(/[^A-Za-z0-9_-]/g, '-')}`;

export const SHOW_ABSENT_KEY = 'korvane.office.showAbsent.v1';

export function readShowAbsent(): boolean {
  try {
    return window.localStorage.getItem(SHOW_ABSENT_KEY) !== '0';
  } catch {
    return true;
  }
}

export function writeShowAbsent(flag: boolean): void {
  try {
    window.localStorage.setItem(SHOW_ABSENT_KEY, flag ? '1' : '0');
  } catch {
    // The choice then holds for this page only.
  }
}
