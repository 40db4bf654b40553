// The two history lists of session start: recent folders for the pickers and the record of
// started sessions for the virtual office. Both live in local storage and never throw.
import type { AgentKind } from '../ipc';

export const RECENT_FOLDERS_KEY = 'korvane.cwd-history';
export const SESSION_HISTORY_KEY = 'korvane.sessionHistory.v1';
export const RECENT_FOLDERS_MAX = 20;
export const SESSION_HISTORY_MAX = 30;

export interface RecentFolder {
  cwd: string;
  label: string;
  lastUsedAt: number;
  count: number;
}

export interface HistoryEntry {
  id: string;
  cwd: string;
  label: string;
  agent: AgentKind;
  startedAt: number;
}

export interface HistoryGroup {
  cwd: string;
  label: string;
  sessions: HistoryEntry[];
  lastAt: number;
}

/// The page's storage, or a test's; reads and writes that throw count as absent and ignored.
export interface TextStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function readList(storage: TextStorage, key: string): unknown[] {
  try {
    const v: unknown = JSON.parse(storage.getItem(key) ?? '[]');
    return Array.isArray(v) ? v : [];
  } catch {
    return [];
  }
}

function writeList(storage: TextStorage, key: string, list: unknown[]): void {
  try {
    storage.setItem(key, JSON.stringify(list));
  } catch {
    // The list then holds for this page only.
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

/// The last non-empty component of a path, else the path itself.
export function folderName(path: string): string {
  const parts = path.split('/').filter((p) => p.length > 0);
  return parts[parts.length - 1] ?? path;
}

export class RecentFolders {
  private listeners = new Set<() => void>();
  constructor(
    private storage: TextStorage,
    private now: () => number = Date.now,
  ) {}

  list(): RecentFolder[] {
    return readList(this.storage, RECENT_FOLDERS_KEY)
      .filter((e): e is Record<string, unknown> => isObject(e) && typeof e.cwd === 'string' && typeof e.lastUsedAt === 'number')
      .map((e) => ({
        cwd: e.cwd as string,
        label: typeof e.label === 'string' ? e.label : folderName(e.cwd as string),
        lastUsedAt: e.lastUsedAt as number,
        count: typeof e.count === 'number' ? e.count : 1,
      }))
      .sort((a, b) => b.lastUsedAt - a.lastUsedAt);
  }

  add(cwd: string, label?: string | null): void {
    const name = label || folderName(cwd);
    const list = this.list();
    const found = list.find((e) => e.cwd === cwd);
    if (found) Object.assign(found, { label: name, lastUsedAt: this.now(), count: found.count + 1 });
    else list.push({ cwd, label: name, lastUsedAt: this.now(), count: 1 });
    this.store(list);
  }

  remove(cwd: string): void {
    this.store(this.list().filter((e) => e.cwd !== cwd));
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private store(list: RecentFolder[]): void {
    list.sort((a, b) => b.lastUsedAt - a.lastUsedAt);
    writeList(this.storage, RECENT_FOLDERS_KEY, list.slice(0, RECENT_FOLDERS_MAX));
    for (const l of this.listeners) l();
  }
}

export class SessionHistory {
  constructor(private storage: TextStorage) {}

  list(): HistoryEntry[] {
    return readList(this.storage, SESSION_HISTORY_KEY)
      .filter((e): e is Record<string, unknown> => isObject(e) && typeof e.id === 'string' && typeof e.cwd === 'string')
      .map((e) => ({
        id: e.id as string,
        cwd: e.cwd as string,
        label: typeof e.label === 'string' ? e.label : '',
        agent: e.agent === 'codex' ? 'codex' : 'claude',
        startedAt: typeof e.startedAt === 'number' ? e.startedAt : 0,
      }));
  }

  add(entry: HistoryEntry): void {
    const list = [entry, ...this.list().filter((e) => e.id !== entry.id)];
    writeList(this.storage, SESSION_HISTORY_KEY, list.slice(0, SESSION_HISTORY_MAX));
  }
}

export function groupByFolder(entries: HistoryEntry[]): HistoryGroup[] {
  const groups = new Map<string, HistoryGroup>();
  for (const e of entries) {
    const g = groups.get(e.cwd);
    if (!g) {
      groups.set(e.cwd, { cwd: e.cwd, label: e.label, sessions: [e], lastAt: e.startedAt });
      continue;
    }
    g.sessions.push(e);
    if (e.startedAt > g.lastAt) {
      g.lastAt = e.startedAt;
      g.label = e.label;
    }
  }
  return [...groups.values()].sort((a, b) => b.lastAt - a.lastAt);
}

export function relativeTime(t: number, now: number): string {
  const s = Math.max(0, Math.floor((now - t) / 1000));
  if (s < 60) return 'たった今';
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}分前`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}時間前`;
  const d = Math.floor(h / 24);
  if (d === 1) return '昨日';
  if (d < 7) return `${d}日前`;
  const w = Math.floor(d / 7);
  if (w < 5) return `${w}週間前`;
  return `${Math.floor(d / 30)}ヶ月前`;
}
