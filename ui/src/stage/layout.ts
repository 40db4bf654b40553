// Where every card of the session stage stands. Pure geometry: recomputed from the store and the
// stage size on every change, nothing of it kept.
import type { SessionRecord, TeamMap, ViewMode } from '../store';

export const GAP = 8;
export const RAIL_CARD_HEIGHT = 168;
export const RAIL_STEP = RAIL_CARD_HEIGHT + GAP;
export const RAIL_STRIP = 6;
export const INNER_GAP = 5;
export const MIN_CARD = 100;
export const MAX_CHILDREN = 6;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type CardRole = 'main' | 'pinned' | 'rail';

export interface Card {
  id: string;
  role: CardRole;
  rect: Rect;
  tile?: boolean;
  /// 1-based place in the pinned column.
  pinIndex?: number;
}

/// Two cards stand in the same place with the same role.
export function sameCard(a: Card, b: Card): boolean {
  return (
    a.id === b.id &&
    a.role === b.role &&
    a.tile === b.tile &&
    a.pinIndex === b.pinIndex &&
    a.rect.left === b.rect.left &&
    a.rect.top === b.rect.top &&
    a.rect.width === b.rect.width &&
    a.rect.height === b.rect.height
  );
}

/// The card lies wholly outside the stage (a rail card scrolled away): nothing of it shows.
export function outsideStage(r: Rect, stage: { width: number; height: number }): boolean {
  return r.top >= stage.height || r.top + r.height <= 0 || r.left >= stage.width || r.left + r.width <= 0;
}

export interface StageInput {
  width: number;
  height: number;
  viewMode: ViewMode;
  sessions: SessionRecord[];
  mainId: string | null;
  pinnedIds: string[];
  teamOf: TeamMap;
  stayIds: ReadonlySet<string>;
  stayOrder: string[];
  skippedIds: ReadonlySet<string>;
  mainAt: Record<string, number>;
  railOpen: boolean;
  railWidth: number;
  pinColWidth: number;
  railScroll: number;
}

export interface StageLayout {
  cards: Card[];
  /// Largest rail scroll offset of the main view, and the offset actually used.
  maxScroll: number;
  scroll: number;
  /// Left edge of the first rail card (main view), for the wheel rule.
  railLeft: number;
  railCount: number;
  /// Centre of the pinned-column handle, when there is a pinned column.
  pinResizerLeft: number | null;
  main: Rect | null;
}

/// Parent id → its children: top-level sessions whose parent is another present top-level
/// session, in store order.
export function teamMap(top: SessionRecord[], teamOf: TeamMap): Map<string, SessionRecord[]> {
  const ids = new Set(top.map((r) => r.id));
  const out = new Map<string, SessionRecord[]>();
  for (const r of top) {
    const p = teamOf[r.id];
    if (p === undefined || p === r.id || !ids.has(p)) continue;
    const list = out.get(p) ?? [];
    list.push(r);
    out.set(p, list);
  }
  return out;
}

const topLevel = (sessions: SessionRecord[]) => sessions.filter((r) => !r.parentId);

export function pinnedList(top: SessionRecord[], pinnedIds: string[]): SessionRecord[] {
  return pinnedIds.flatMap((id) => top.filter((r) => r.id === id));
}

/// The thumbnails beside the main session: stayed first (in stay order), then ordinary, then
/// skipped; within the last two, never-main sessions by age, then the longest out of main first.
export function railList(
  s: Pick<StageInput, 'sessions' | 'mainId' | 'pinnedIds' | 'teamOf' | 'stayIds' | 'stayOrder' | 'skippedIds' | 'mainAt'>,
): SessionRecord[] {
  const top = topLevel(s.sessions);
  const children = new Set([...teamMap(top, s.teamOf).values()].flat().map((r) => r.id));
  const rest = top.filter((r) => !children.has(r.id) && r.id !== s.mainId && !s.pinnedIds.includes(r.id));
  const stayed = rest.filter((r) => s.stayIds.has(r.id));
  const byStayOrder = (r: SessionRecord) => {
    const i = s.stayOrder.indexOf(r.id);
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  stayed.sort((a, b) => byStayOrder(a) - byStayOrder(b));
  const byMainAt = (a: SessionRecord, b: SessionRecord) => {
    const ma = s.mainAt[a.id];
    const mb = s.mainAt[b.id];
    if (ma === undefined && mb === undefined) return a.createdAt - b.createdAt;
    if (ma === undefined) return -1;
    if (mb === undefined) return 1;
    return ma - mb;
  };
  const ordinary = rest.filter((r) => !s.stayIds.has(r.id) && !s.skippedIds.has(r.id)).sort(byMainAt);
  const skipped = rest.filter((r) => !s.stayIds.has(r.id) && s.skippedIds.has(r.id)).sort(byMainAt);
  return [...stayed, ...ordinary, ...skipped];
}

interface ChildGrid {
  columns: number;
  rows: number;
}

function childGrid(count: number): ChildGrid {
  const columns = count <= 1 ? 1 : count <= 4 ? 2 : 3;
  return { columns, rows: Math.ceil(count / columns) };
}

function childArea(height: number, g: ChildGrid): number {
  return Math.min(height * (g.rows === 1 ? 0.26 : 0.42), 150 * g.rows);
}

/// Children across the bottom `area` pixels of a box at (left, bottom - area).
function placeChildren(children: SessionRecord[], g: ChildGrid, left: number, width: number, top: number, area: number): Card[] {
  const w = (width - INNER_GAP * (g.columns - 1)) / g.columns;
  const h = (area - INNER_GAP * (g.rows - 1)) / g.rows;
  return children.map((c, j) => ({
    id: c.id,
    role: 'rail' as const,
    rect: { left: left + (j % g.columns) * (w + INNER_GAP), top: top + Math.floor(j / g.columns) * (h + INNER_GAP), width: w, height: h },
  }));
}

function mainLayout(s: StageInput): StageLayout {
  const W = s.width;
  const H = s.height;
  const top = topLevel(s.sessions);
  const teams = teamMap(top, s.teamOf);
  const main = top.find((r) => r.id === s.mainId) ?? null;
  const children = main ? (teams.get(main.id) ?? []).slice(0, MAX_CHILDREN) : [];
  const childIds = new Set(children.map((c) => c.id));
  const pinned = pinnedList(top, s.pinnedIds).filter((r) => !childIds.has(r.id));

  const A = s.railOpen ? Math.max(MIN_CARD, W - s.railWidth - RAIL_STRIP - GAP) : Math.max(MIN_CARD, W);
  let P = 0;
  if (pinned.length > 0) {
    P = s.pinColWidth > 0 ? Math.round(Math.min(s.pinColWidth, Math.max(200, 0.8 * A))) : Math.round(Math.min(600, Math.max(320, 0.42 * A)));
  }
  const cards: Card[] = [];
  const n = pinned.length;
  const slot = (H - GAP * (n - 1)) / n;
  pinned.forEach((r, k) =>
    cards.push({ id: r.id, role: 'pinned', pinIndex: k + 1, rect: { left: 0, top: k * (slot + GAP), width: P, height: Math.max(MIN_CARD, slot) } }),
  );

  const L = P > 0 ? P + GAP : 0;
  const mainWidth = Math.max(MIN_CARD, A - L);
  let mainRect: Rect | null = null;
  if (main) {
    if (children.length === 0) {
      mainRect = { left: L, top: 0, width: mainWidth, height: H };
      cards.push({ id: main.id, role: 'main', rect: mainRect });
    } else {
      const g = childGrid(children.length);
      const C = childArea(H, g);
      mainRect = { left: L, top: 0, width: mainWidth, height: Math.max(MIN_CARD, H - C - GAP) };
      cards.push({ id: main.id, role: 'main', rect: mainRect });
      cards.push(...placeChildren(children, g, L, mainWidth, H - C, C));
    }
  }

  const rail = railList(s).filter((r) => !childIds.has(r.id));
  const total = rail.length * RAIL_STEP - GAP;
  const maxScroll = Math.max(0, total - H);
  const scroll = Math.max(0, Math.min(s.railScroll, maxScroll));
  const railLeft = s.railOpen ? A + RAIL_STRIP + GAP : W + GAP;
  rail.forEach((r, k) =>
    cards.push({ id: r.id, role: 'rail', rect: { left: railLeft, top: k * RAIL_STEP - scroll, width: s.railWidth, height: RAIL_CARD_HEIGHT } }),
  );
  return {
    cards,
    maxScroll,
    scroll,
    railLeft,
    railCount: rail.length,
    pinResizerLeft: n > 0 && P > 0 ? L - GAP / 2 : null,
    main: mainRect,
  };
}

function tileLayout(s: StageInput): StageLayout {
  const W = s.width;
  const H = s.height;
  const top = topLevel(s.sessions);
  const teams = teamMap(top, s.teamOf);
  const pinned = pinnedList(top, s.pinnedIds);
  const tileSet = [...(pinned.length > 0 ? pinned : top)].sort((a, b) => a.createdAt - b.createdAt);
  const inTileSet = new Set(tileSet.map((r) => r.id));

  const embedded = new Map<string, SessionRecord[]>();
  // Only members of the tile set embed or are embedded: a child outside it must not take the
  // slot of one inside, and a parent outside it cannot hold its children's tiles.
  for (const [parent, kids] of teams) {
    if (s.stayIds.has(parent) || !inTileSet.has(parent)) continue;
    embedded.set(parent, kids.filter((k) => !s.stayIds.has(k.id) && inTileSet.has(k.id)).slice(0, MAX_CHILDREN));
  }
  const embeddedIds = new Set([...embedded.values()].flat().map((r) => r.id));
  const full = tileSet.filter((r) => !s.stayIds.has(r.id) && !embeddedIds.has(r.id));
  const stayed = tileSet.filter((r) => s.stayIds.has(r.id));
  const groups: SessionRecord[][] = [];
  if (s.railOpen) for (let i = 0; i < stayed.length; i += 4) groups.push(stayed.slice(i, i + 4));

  const cards: Card[] = [];
  const N = full.length + groups.length;
  if (N > 0) {
    const m = Math.ceil(Math.sqrt(N));
    const r = Math.ceil(N / m);
    const cw = (W - GAP * (m - 1)) / m;
    const ch = (H - GAP * (r - 1)) / r;
    const cell = (k: number) => ({ left: (k % m) * (cw + GAP), top: Math.floor(k / m) * (ch + GAP) });
    full.forEach((t, k) => {
      const at = cell(k);
      const kids = embedded.get(t.id) ?? [];
      if (kids.length === 0) {
        cards.push({ id: t.id, role: 'main', tile: true, rect: { ...at, width: cw, height: ch } });
        return;
      }
      const g = childGrid(kids.length);
      const C = Math.min(ch * (g.rows === 1 ? 0.26 : 0.42), 150 * g.rows);
      cards.push({ id: t.id, role: 'main', tile: true, rect: { ...at, width: cw, height: ch - C - INNER_GAP } });
      cards.push(...placeChildren(kids, g, at.left, cw, at.top + ch - C, C));
    });
    groups.forEach((group, gi) => {
      const at = cell(full.length + gi);
      const w = (cw - INNER_GAP) / 2;
      const h = (ch - INNER_GAP) / 2;
      group.forEach((member, i) =>
        cards.push({
          id: member.id,
          role: 'rail',
          rect: { left: at.left + (i % 2) * (w + INNER_GAP), top: at.top + Math.floor(i / 2) * (h + INNER_GAP), width: w, height: h },
        }),
      );
    });
  }
  if (!s.railOpen) {
    const w = Math.max(120, W / 4);
    stayed.forEach((r, k) => cards.push({ id: r.id, role: 'rail', rect: { left: (k % 4) * (w + GAP), top: H + 24, width: w, height: 120 } }));
  }
  return { cards, maxScroll: 0, scroll: 0, railLeft: W, railCount: 0, pinResizerLeft: null, main: null };
}

export function computeLayout(s: StageInput): StageLayout {
  return s.viewMode === 'tile' ? tileLayout(s) : mainLayout(s);
}

/// The wheel rule of the rail: only over the rail, only while it is open and taller than the stage.
export function scrollRail(layout: StageLayout, input: Pick<StageInput, 'railOpen'>, pointerX: number, deltaY: number): number {
  if (!input.railOpen || layout.maxScroll <= 0 || pointerX < layout.railLeft) return layout.scroll;
  return Math.max(0, Math.min(layout.maxScroll, layout.scroll + deltaY));
}
