// Which session the navigation keys move to: pure functions over the store's state.
import { teamChildren, type SessionRecord, type SessionState } from '../store';
import type { Arrow } from './decide';

type NavState = Pick<SessionState, 'sessions' | 'mainId' | 'pinnedIds' | 'focusedId' | 'stayIds' | 'teamOf'>;

const topLevel = (s: NavState) => s.sessions.filter((r) => !r.parentId);
const byAge = (a: SessionRecord, b: SessionRecord) => a.createdAt - b.createdAt;

/// ⌘← / ⌘→: the candidates are the top-level sessions that are not team children of a present
/// parent, not pinned and not stayed (the main session itself excepted), oldest first.
export function mainCycleTarget(s: NavState, dir: 1 | -1): string | null {
  const top = topLevel(s);
  const children = new Set([...teamChildren(top, s.teamOf).values()].flat().map((r) => r.id));
  const ids = top
    .filter((r) => !children.has(r.id) && !s.pinnedIds.includes(r.id) && (!s.stayIds.has(r.id) || r.id === s.mainId))
    .sort(byAge)
    .map((r) => r.id);
  if (ids.length < 2) return null;
  return fromFirstPlace(ids, s.mainId, dir);
}

/// "From the main session's position (the first place when main is not among them)": a main
/// outside the list counts as standing at the first place, so the step starts from there.
function fromFirstPlace(ids: string[], current: string | null, dir: 1 | -1): string {
  const at = current === null ? -1 : ids.indexOf(current);
  const from = at < 0 ? 0 : at;
  return ids[(from + dir + ids.length) % ids.length] as string;
}

export type FocusCycle = { kind: 'focus-main'; id: string } | { kind: 'swap'; id: string } | null;

/// ⌥← / ⌥→ outside the tile view.
export function focusCycleTarget(s: NavState, dir: 1 | -1): FocusCycle {
  const top = topLevel(s);
  const pinned = top.filter((r) => s.pinnedIds.includes(r.id));
  if (pinned.length === 0) return s.mainId ? { kind: 'focus-main', id: s.mainId } : null;
  const ids = top
    .filter((r) => r.id === s.mainId || s.pinnedIds.includes(r.id))
    .sort(byAge)
    .map((r) => r.id);
  if (ids.length < 2) return null;
  const id = fromFirstPlace(ids, s.mainId, dir);
  return id === s.mainId ? null : { kind: 'swap', id };
}

/// ⌥ arrows in the tile view: the grid of all top-level sessions, columns = ceil(√n).
export function tileMoveTarget(s: NavState, arrow: Arrow): string | null {
  const ids = topLevel(s)
    .sort(byAge)
    .map((r) => r.id);
  const n = ids.length;
  if (n === 0) return null;
  const at = s.focusedId === null ? -1 : ids.indexOf(s.focusedId);
  if (at < 0) return ids[0] ?? null;
  const cols = Math.ceil(Math.sqrt(n));
  let row = Math.floor(at / cols);
  let col = at % cols;
  if (arrow === 'ArrowLeft') col--;
  else if (arrow === 'ArrowRight') col++;
  else if (arrow === 'ArrowUp') row--;
  else row++;
  if (col < 0 || col >= cols || row < 0) return null;
  const next = row * cols + col;
  return next < n ? (ids[next] ?? null) : null;
}

/// After ⌘S put the main session on stay: the first session of the store's list that is
/// top-level, not it, not pinned and not stayed.
export function mainAfterStay(s: NavState, stayed: string): string | null {
  return s.sessions.find((r) => !r.parentId && r.id !== stayed && !s.pinnedIds.includes(r.id) && !s.stayIds.has(r.id))?.id ?? null;
}
