// The session snapshot: which top-level sessions existed, with their pins, stays, teams and the
// main session's folder, so that the next start of the application can bring them back.
import type { AgentKind } from '../ipc';
import type { SessionRecord, TeamMap } from '../store';
import type { TextStorage } from './history';

export const SNAPSHOT_KEY = 'korvane.sessionSnapshot.v1';
export const COMMAND_SESSIONS_KEY = 'korvane.commandSessions.v1';

export interface SnapshotEntry {
  cwd: string;
  label: string;
  pinned: boolean;
  stay: boolean;
  ui?: Record<string, unknown>;
  agent: AgentKind;
  parentIdx?: number;
}

export interface Snapshot {
  sessions: SnapshotEntry[];
  mainCwd: string | null;
  stayOrder: string[];
}

export interface SnapshotSource {
  sessions: SessionRecord[];
  mainId: string | null;
  pinnedIds: string[];
  pluginUi: Record<string, Record<string, unknown>>;
  stayIds: Set<string>;
  stayOrder: string[];
  teamOf: TeamMap;
}

/// A session started with its own command (a shell) is no agent: brought back by the restore it
/// would start as claude. `commandIds` names such sessions, and they stay out of the snapshot.
export function buildSnapshot(s: SnapshotSource, commandIds: ReadonlySet<string>): Snapshot {
  const kept = s.sessions.filter((r) => !r.parentId && !commandIds.has(r.id));
  const index = new Map(kept.map((r, i) => [r.id, i]));
  const sessions = kept.map((r): SnapshotEntry => {
    const entry: SnapshotEntry = {
      cwd: r.cwd,
      label: r.label,
      pinned: s.pinnedIds.includes(r.id),
      stay: s.stayIds.has(r.id),
      agent: r.agentKind ?? 'claude',
    };
    const ui = s.pluginUi[r.id];
    if (ui) entry.ui = ui;
    const parent = s.teamOf[r.id];
    const parentIdx = parent === undefined ? undefined : index.get(parent);
    if (parentIdx !== undefined) entry.parentIdx = parentIdx;
    return entry;
  });
  const main = kept.find((r) => r.id === s.mainId);
  const stayOrder = s.stayOrder.flatMap((id) => {
    const r = kept.find((x) => x.id === id);
    return r ? [r.cwd] : [];
  });
  return { sessions, mainCwd: main ? main.cwd : null, stayOrder };
}

/// An entry that is not an object with a text folder reads as null, so that the indices of the
/// others (parentIdx) still hold.
export interface ParsedSnapshot {
  sessions: Array<SnapshotEntry | null>;
  mainCwd: string | null;
  stayOrder: string[];
}

export function parseSnapshot(text: string | null): ParsedSnapshot | null {
  if (!text) return null;
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof raw !== 'object' || raw === null) return null;
  const o = raw as Record<string, unknown>;
  if (!Array.isArray(o.sessions)) return null;
  const sessions = o.sessions.map((e): SnapshotEntry | null => {
    if (typeof e !== 'object' || e === null) return null;
    const x = e as Record<string, unknown>;
    if (typeof x.cwd !== 'string' || x.cwd === '') return null;
    const entry: SnapshotEntry = {
      cwd: x.cwd,
      label: typeof x.label === 'string' ? x.label : '',
      pinned: x.pinned === true,
      stay: x.stay === true,
      agent: x.agent === 'codex' ? 'codex' : 'claude',
    };
    if (typeof x.ui === 'object' && x.ui !== null && !Array.isArray(x.ui)) entry.ui = x.ui as Record<string, unknown>;
    if (typeof x.parentIdx === 'number' && Number.isInteger(x.parentIdx)) entry.parentIdx = x.parentIdx;
    return entry;
  });
  return {
    sessions,
    mainCwd: typeof o.mainCwd === 'string' ? o.mainCwd : null,
    stayOrder: Array.isArray(o.stayOrder) ? o.stayOrder.filter((c): c is string => typeof c === 'string') : [],
  };
}

export interface RestorePlan {
  pinned: string[];
  teamOf: TeamMap | null;
  stay: string[] | null;
  mainId: string | null;
}

/// What to apply once the snapshot's sessions were started; `started[i]` is the new id of entry i.
export function planRestore(snap: ParsedSnapshot, started: Array<string | null>): RestorePlan {
  const pinned: string[] = [];
  let mainId: string | null = null;
  snap.sessions.forEach((e, i) => {
    const id = started[i];
    if (!e || !id) return;
    if (e.pinned) pinned.push(id);
    if (snap.mainCwd !== null && e.cwd === snap.mainCwd) mainId = id;
  });

  const pairs: TeamMap = {};
  snap.sessions.forEach((e, i) => {
    const child = started[i];
    const parent = e?.parentIdx === undefined ? undefined : started[e.parentIdx];
    if (child && parent && child !== parent) pairs[child] = parent;
  });

  // Each stayed folder takes one started session of that folder. A folder appears once per
  // stayed session, in stayOrder and as a flagged entry; counting both would stay a second
  // session of the same folder, so a folder takes at most as many as it has stayed entries
  // (or stayOrder places, whichever is more). Flagged entries' own sessions are taken first.
  const flagged = new Map<string, number>();
  for (const e of snap.sessions) if (e?.stay) flagged.set(e.cwd, (flagged.get(e.cwd) ?? 0) + 1);
  const ordered = new Map<string, number>();
  for (const c of snap.stayOrder) ordered.set(c, (ordered.get(c) ?? 0) + 1);
  const quota = (cwd: string) => Math.max(flagged.get(cwd) ?? 0, ordered.get(cwd) ?? 0);
  const candidates = snap.sessions
    .map((e, i) => ({ e, id: started[i] }))
    .filter((x): x is { e: SnapshotEntry; id: string } => x.e !== null && Boolean(x.id))
    .sort((a, b) => Number(b.e.stay) - Number(a.e.stay));
  const taken: string[] = [];
  const takenPer = new Map<string, number>();
  const take = (cwd: string) => {
    if ((takenPer.get(cwd) ?? 0) >= quota(cwd)) return;
    const next = candidates.find((c) => c.e.cwd === cwd && !taken.includes(c.id));
    if (!next) return;
    taken.push(next.id);
    takenPer.set(cwd, (takenPer.get(cwd) ?? 0) + 1);
  };
  for (const cwd of snap.stayOrder) take(cwd);
  for (const e of snap.sessions) if (e?.stay) take(e.cwd);

  return {
    pinned,
    teamOf: Object.keys(pairs).length > 0 ? pairs : null,
    stay: taken.length > 0 ? taken : null,
    mainId,
  };
}

/// Ids of the sessions started with a command, kept across page reloads (the back end keeps the
/// sessions; nothing in a session's record tells a shell from an agent).
export class CommandSessions {
  constructor(private storage: TextStorage) {}

  ids(): Set<string> {
    try {
      const v: unknown = JSON.parse(this.storage.getItem(COMMAND_SESSIONS_KEY) ?? '[]');
      return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
    } catch {
      return new Set();
    }
  }

  add(id: string): void {
    this.write([...this.ids(), id]);
  }

  remove(id: string): void {
    const ids = this.ids();
    if (ids.delete(id)) this.write([...ids]);
  }

  /// When the back end holds no session at all, no id of the list names one any more.
  clear(): void {
    this.write([]);
  }

  private write(ids: string[]): void {
    try {
      this.storage.setItem(COMMAND_SESSIONS_KEY, JSON.stringify(ids));
    } catch {
      // Held for this page only.
    }
  }
}
