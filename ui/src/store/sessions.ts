// Pure functions over session records and teams.
import type { SessionMeta, SessionStatus } from '../ipc';

export interface SessionRecord extends SessionMeta {
  approvalTool?: string | null;
}

export type TeamMap = Record<string, string>;

const TEAM_HUES = [265, 20, 150, 200, 45, 320, 95, 240];

/// Stable across runs and machines: a 32-bit string hash over UTF-16 code units.
export function teamColor(parentId: string): string {
  let h = 0;
  for (let i = 0; i < parentId.length; i++) h = (Math.imul(h, 31) + parentId.charCodeAt(i)) >>> 0;
  return `hsl(${TEAM_HUES[h % 8]} 70% 62%)`;
}

export function isValidTeamParent(teamOf: TeamMap, child: string, parent: string): boolean {
  if (parent === child) return false;
  const seen = new Set<string>();
  let at: string | undefined = parent;
  while (at !== undefined) {
    if (at === child || seen.has(at)) return false;
    seen.add(at);
    at = teamOf[at];
  }
  return true;
}

export function teamChildren(records: SessionRecord[], teamOf: TeamMap): Map<string, SessionRecord[]> {
  const ids = new Set(records.map((r) => r.id));
  const out = new Map<string, SessionRecord[]>();
  for (const r of records) {
    const parent = teamOf[r.id];
    if (parent === undefined || parent === r.id || !ids.has(parent)) continue;
    const list = out.get(parent) ?? [];
    list.push(r);
    out.set(parent, list);
  }
  return out;
}

export function teamParentOf(id: string, teamOf: TeamMap, ids: Set<string>): string | undefined {
  const parent = teamOf[id];
  return parent !== undefined && parent !== id && ids.has(parent) ? parent : undefined;
}

export function isTeamChild(id: string, teamOf: TeamMap, ids: Set<string>): boolean {
  return teamParentOf(id, teamOf, ids) !== undefined;
}

export function topLevelSessions(records: SessionRecord[], teamOf: TeamMap): SessionRecord[] {
  const ids = new Set(records.map((r) => r.id));
  return records.filter((r) => !isTeamChild(r.id, teamOf, ids));
}

export interface StatusCounts {
  total: number;
  working: number;
  waiting: number;
  needsAttention: number;
  done: number;
}

export function statusCounts(records: SessionRecord[]): StatusCounts {
  const c: StatusCounts = { total: records.length, working: 0, waiting: 0, needsAttention: 0, done: 0 };
  for (const r of records) {
    switch (r.status) {
      case 'running':
      case 'starting':
        c.working++;
        break;
      case 'awaiting-input':
        c.waiting++;
        break;
      case 'awaiting-approval':
        c.needsAttention++;
        break;
      case 'exited':
      case 'error':
        c.done++;
        break;
    }
  }
  return c;
}

export function teamSummary(c: StatusCounts): string {
  const parts: string[] = [];
  if (c.working) parts.push(`作業中${c.working}`);
  if (c.needsAttention) parts.push(`承認待ち${c.needsAttention}`);
  if (c.waiting) parts.push(`待ち${c.waiting}`);
  if (c.done) parts.push(`終了${c.done}`);
  return parts.length ? `子${c.total} · ${parts.join(' / ')}` : `子${c.total}`;
}

export function findMasterSession(records: SessionRecord[]): string | undefined {
  return records.find((r) => r.cwd.replace(/\/+$/, '').endsWith('/korvane/master'))?.id;
}

const awaiting: ReadonlySet<SessionStatus> = new Set(['awaiting-input', 'awaiting-approval']);

export function isAwaiting(r: SessionRecord): boolean {
  return awaiting.has(r.status);
}

export function approvalFirst(a: SessionRecord, b: SessionRecord): number {
  const pa = a.status === 'awaiting-approval' ? 0 : 1;
  const pb = b.status === 'awaiting-approval' ? 0 : 1;
  return pa !== pb ? pa - pb : a.createdAt - b.createdAt;
}
