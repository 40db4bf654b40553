// Where the office draws its cards: departments (one per working folder) with team children
// below their parents and past sessions beneath, the master's department in the middle, the
// zones around each department, and the view transforms that fit them into the stage.
// Plain computations on plain data; canvas units, x to the right and y downwards.

export const COL_GAP = 380;
export const ROW_GAP = 460;
export const CHILD_GAP = 260;
export const CHILD_DROP = 250;
export const CARD_HW = 130;
export const CARD_HH = 150;
export const ABSENT_HW = 78;
export const ABSENT_HH = 62;
export const ABSENT_GAP = 22;
export const ABSENT_TOP_GAP = 46;
export const ABSENT_COLS = 4;
export const BLOCK_GAP = 120;
export const ZONE_PAD = 30;
export const ZOOM_MIN = 0.35;
export const ZOOM_MAX = 2.5;
export const GUIDE_RESERVE = 72;

export interface Offset {
  dx: number;
  dy: number;
}

export interface LayoutInput {
  rootIds: string[];
  children: Map<string, string[]>;
  cwdOf: Map<string, string>;
  masterId: string | null;
  /// Department folder → past session ids (at most 6 each, newest first).
  absent?: Map<string, string[]>;
  offsets?: Map<string, Offset>;
}

export interface CardPos {
  id: string;
  x: number;
  y: number;
  depth: number;
  parentId: string | null;
}

export interface AbsentPos {
  key: string;
  sessionId: string;
  x: number;
  y: number;
}

export interface Zone {
  cwd: string;
  label: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface OfficeLayout {
  cards: CardPos[];
  absent: AbsentPos[];
  zones: Zone[];
}

export interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

const emptyBox = (): Box => ({ x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity });
const isEmpty = (b: Box) => b.x0 > b.x1 || b.y0 > b.y1;

function grow(b: Box, x: number, y: number, hw: number, hh: number): void {
  b.x0 = Math.min(b.x0, x - hw);
  b.x1 = Math.max(b.x1, x + hw);
  b.y0 = Math.min(b.y0, y - hh);
  b.y1 = Math.max(b.y1, y + hh);
}

const centreOf = (b: Box) => ({ x: (b.x0 + b.x1) / 2, y: (b.y0 + b.y1) / 2 });
const radiusOf = (b: Box) => Math.hypot(b.x1 - b.x0, b.y1 - b.y0) / 2;

/// A grid of ⌈√n⌉ columns; cell i's offset from the grid's centre.
export function gridCell(i: number, n: number, cw: number, ch: number): { x: number; y: number } {
  const c = Math.ceil(Math.sqrt(Math.max(1, n)));
  const r = Math.ceil(Math.max(1, n) / c);
  return { x: ((i % c) - (c - 1) / 2) * cw, y: (Math.floor(i / c) - (r - 1) / 2) * ch };
}

const DIAG = Math.SQRT1_2;
const RING_DIRS: Array<[number, number]> = [
  [-DIAG, -DIAG],
  [DIAG, -DIAG],
  [-DIAG, DIAG],
  [DIAG, DIAG],
  [-1, 0],
  [1, 0],
  [0, -1],
  [0, 1],
];

/// Centres of n blocks around a central one of radius r0 (the blocks' own radii given).
export function ringCentres(r0: number, radii: number[]): Array<{ x: number; y: number }> {
  const n = radii.length;
  if (n === 0) return [];
  const rmax = Math.max(...radii);
  const s = r0 + rmax + BLOCK_GAP;
  if (n <= 8) {
    const dirs = RING_DIRS.slice(0, n);
    let dist = s;
    if (n >= 2) {
      let d = Infinity;
      for (let i = 0; i < n; i++) for (let j = i + 1; j < n; j++) d = Math.min(d, Math.hypot(dirs[i]![0] - dirs[j]![0], dirs[i]![1] - dirs[j]![1]));
      dist = Math.max(s, (2 * rmax + BLOCK_GAP) / d);
    }
    return dirs.map(([x, y]) => ({ x: x * dist, y: y * dist }));
  }
  const radius = Math.max(s, (2 * rmax + BLOCK_GAP) / (2 * Math.sin(Math.PI / n)));
  return radii.map((_, i) => {
    const a = -Math.PI / 2 + (2 * Math.PI * i) / n;
    return { x: Math.cos(a) * radius, y: Math.sin(a) * radius };
  });
}

interface Block {
  key: string;
  cards: CardPos[];
  absent: AbsentPos[];
  box: Box;
}

function boxOfBlock(b: Pick<Block, 'cards' | 'absent'>): Box {
  const box = emptyBox();
  for (const c of b.cards) grow(box, c.x, c.y, CARD_HW, CARD_HH);
  for (const a of b.absent) grow(box, a.x, a.y, ABSENT_HW, ABSENT_HH);
  return box;
}

function shift(b: Block, dx: number, dy: number): void {
  for (const c of b.cards) {
    c.x += dx;
    c.y += dy;
  }
  for (const a of b.absent) {
    a.x += dx;
    a.y += dy;
  }
}

/// Moves every block so that its box centre lands on its place: the master's block (index
/// centre, or −1) in the middle with the others on a ring, else a grid.
function arrange(blocks: Block[], centre: number): void {
  const place = (b: Block, x: number, y: number) => {
    const c = centreOf(b.box);
    shift(b, x - c.x, y - c.y);
  };
  if (centre >= 0) {
    const middle = blocks[centre]!;
    const others = blocks.filter((_, i) => i !== centre);
    place(middle, 0, 0);
    const spots = ringCentres(
      radiusOf(middle.box),
      others.map((b) => radiusOf(b.box)),
    );
    others.forEach((b, i) => place(b, spots[i]!.x, spots[i]!.y));
    return;
  }
  const cw = Math.max(...blocks.map((b) => b.box.x1 - b.box.x0)) + BLOCK_GAP;
  const ch = Math.max(...blocks.map((b) => b.box.y1 - b.box.y0)) + BLOCK_GAP;
  blocks.forEach((b, i) => {
    const p = gridCell(i, blocks.length, cw, ch);
    place(b, p.x, p.y);
  });
}

/// The absent cards of a department below its box, rows of at most four, each row centred.
export function placeAbsent(key: string, ids: string[], box: Box): AbsentPos[] {
  if (ids.length === 0) return [];
  const m = Math.min(ABSENT_COLS, ids.length);
  const cellW = 2 * ABSENT_HW + ABSENT_GAP;
  const cellH = 2 * ABSENT_HH + ABSENT_GAP;
  const cx = (box.x0 + box.x1) / 2;
  const top = box.y1 + ABSENT_TOP_GAP + ABSENT_HH;
  return ids.map((sessionId, i) => {
    const row = Math.floor(i / m);
    const q = Math.min(m, ids.length - row * m);
    const j = i % m;
    return { key, sessionId, x: cx + (j - (q - 1) / 2) * cellW, y: top + row * cellH };
  });
}

export function computeLayout(input: LayoutInput): OfficeLayout {
  const { rootIds, children, cwdOf, masterId } = input;
  const absentMap = input.absent ?? new Map<string, string[]>();
  const placed = new Set<string>();

  // A. Departments, in the order of their first root.
  const groups = new Map<string, string[]>();
  for (const id of rootIds) {
    const cwd = cwdOf.get(id) ?? '';
    const g = groups.get(cwd);
    if (g) g.push(id);
    else groups.set(cwd, [id]);
  }
  const blocks: Block[] = [];
  let masterBlock = -1;
  for (const [cwd, roots] of groups) {
    const cards: CardPos[] = [];
    const placeChildren = (parent: CardPos) => {
      const kids = children.get(parent.id) ?? [];
      const k = kids.length;
      kids.forEach((kid, j) => {
        if (placed.has(kid)) return;
        placed.add(kid);
        const card: CardPos = {
          id: kid,
          x: parent.x + (j - (k - 1) / 2) * CHILD_GAP,
          y: parent.y + CHILD_DROP,
          depth: Math.min(2, parent.depth + 1),
          parentId: parent.id,
        };
        cards.push(card);
        placeChildren(card);
      });
    };
    roots.forEach((id, i) => {
      if (placed.has(id)) return;
      placed.add(id);
      const p = gridCell(i, roots.length, COL_GAP, ROW_GAP);
      const card: CardPos = { id, x: p.x, y: p.y, depth: 0, parentId: null };
      cards.push(card);
      placeChildren(card);
    });
    if (cards.length === 0) continue;
    const box = boxOfBlock({ cards, absent: [] });
    const absent = placeAbsent(cwd, absentMap.get(cwd) ?? [], box);
    for (const a of absent) grow(box, a.x, a.y, ABSENT_HW, ABSENT_HH);
    if (masterId !== null && roots.includes(masterId)) masterBlock = blocks.length;
    blocks.push({ key: cwd, cards, absent, box });
  }
  if (blocks.length > 0) arrange(blocks, masterBlock);

  const cards = blocks.flatMap((b) => b.cards);
  const absent = blocks.flatMap((b) => b.absent);

  // C. Regrouping by each card's own folder: a child working elsewhere joins its folder's block.
  const regroup = new Map<string, Block>();
  const blockFor = (key: string) => {
    let b = regroup.get(key);
    if (!b) {
      b = { key, cards: [], absent: [], box: emptyBox() };
      regroup.set(key, b);
    }
    return b;
  };
  for (const c of cards) blockFor(cwdOf.get(c.id) ?? '').cards.push(c);
  for (const a of absent) blockFor(a.key).absent.push(a);
  if (regroup.size > 1) {
    const list = [...regroup.values()];
    for (const b of list) b.box = boxOfBlock(b);
    const masterCwd = masterId !== null && cards.some((c) => c.id === masterId) ? cwdOf.get(masterId) : undefined;
    arrange(list, masterCwd === undefined ? -1 : list.findIndex((b) => b.key === masterCwd));
  }

  // D. Drag offsets.
  const offsets = input.offsets;
  if (offsets && offsets.size > 0) {
    for (const c of cards) {
      const o = offsets.get(c.id);
      if (o) {
        c.x += o.dx;
        c.y += o.dy;
      }
    }
  }

  return { cards, absent, zones: computeZones(cards, absent, cwdOf) };
}

/// E. One zone per working folder of the cards, in order of first occurrence.
export function computeZones(cards: CardPos[], absent: AbsentPos[], cwdOf: Map<string, string>): Zone[] {
  const boxes = new Map<string, Box>();
  const boxFor = (cwd: string) => {
    let b = boxes.get(cwd);
    if (!b) {
      b = emptyBox();
      boxes.set(cwd, b);
    }
    return b;
  };
  for (const c of cards) grow(boxFor(cwdOf.get(c.id) ?? ''), c.x, c.y, CARD_HW, CARD_HH);
  for (const a of absent) if (boxes.has(a.key)) grow(boxFor(a.key), a.x, a.y, ABSENT_HW, ABSENT_HH);
  const labels = departmentLabels([...boxes.keys()]);
  const zones: Zone[] = [];
  for (const [cwd, b] of boxes) {
    if (isEmpty(b)) continue;
    zones.push({
      cwd,
      label: labels.get(cwd) ?? cwd,
      x: b.x0 - ZONE_PAD,
      y: b.y0 - ZONE_PAD,
      w: b.x1 - b.x0 + 2 * ZONE_PAD,
      h: b.y1 - b.y0 + 2 * ZONE_PAD,
    });
  }
  return zones;
}

const segments = (path: string) => path.split('/').filter((s) => s.length > 0);

/// F. A folder's last segment, or its last two when another folder shares that segment.
export function departmentLabels(folders: string[]): Map<string, string> {
  const distinct = [...new Set(folders)];
  const count = new Map<string, number>();
  for (const f of distinct) {
    const last = segments(f).at(-1);
    if (last !== undefined) count.set(last, (count.get(last) ?? 0) + 1);
  }
  const out = new Map<string, string>();
  for (const f of distinct) {
    const seg = segments(f);
    const last = seg.at(-1);
    if (last === undefined) out.set(f, f);
    else out.set(f, (count.get(last) ?? 0) > 1 ? seg.slice(-2).join('/') : last);
  }
  return out;
}

export interface ViewTransform {
  tx: number;
  ty: number;
  scale: number;
}

export const clampZoom = (s: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, s));

/// G. The whole office fitted into a stage of w × h (the guide reserving 72 at the bottom).
export function fitAll(zones: Zone[], w: number, h: number, guideShown: boolean): ViewTransform {
  if (zones.length === 0 || w <= 0 || h <= 0) return { tx: 0, ty: 0, scale: 1 };
  const reserve = guideShown ? GUIDE_RESERVE : 0;
  const u = Math.max(120, h - reserve);
  const x0 = Math.min(...zones.map((z) => z.x));
  const y0 = Math.min(...zones.map((z) => z.y));
  const x1 = Math.max(...zones.map((z) => z.x + z.w));
  const y1 = Math.max(...zones.map((z) => z.y + z.h));
  const scale = clampZoom(Math.min(w / (x1 - x0 + 96), u / (y1 - y0 + 96), 1));
  return { tx: -scale * ((x0 + x1) / 2), ty: -scale * ((y0 + y1) / 2) - reserve / 2, scale };
}

export function fitZone(zone: Zone, w: number, h: number, guideShown: boolean): ViewTransform {
  const reserve = guideShown ? GUIDE_RESERVE : 0;
  const u = Math.max(120, h - reserve);
  const scale = clampZoom(Math.min((w - 128) / zone.w, (u - 128) / zone.h, 1.25));
  return { tx: -scale * (zone.x + zone.w / 2), ty: -scale * (zone.y + zone.h / 2) - reserve / 2, scale };
}

/// Zooms by f about the stage point (px, py), keeping the canvas point under it in place.
export function zoomAt(v: ViewTransform, f: number, px: number, py: number, w: number, h: number): ViewTransform {
  const s2 = clampZoom(v.scale * f);
  if (s2 === v.scale) return v;
  const cx = (px - w / 2 - v.tx) / v.scale;
  const cy = (py - h / 2 - v.ty) / v.scale;
  return { tx: px - w / 2 - s2 * cx, ty: py - h / 2 - s2 * cy, scale: s2 };
}
