// The memory hub's view logic without the page: the tree as the back end sends it, search,
// the people graph and its layout, reference chips, the work-session folder guess, the user's
// own tabs and the documents of their frames.

export interface MemoryEntry {
  name: string;
  description: string;
  type_: string;
  tag: string;
  links: string[];
  path: string;
  updated_ms: number;
}

export interface MemoryGroup {
  key: string;
  label: string;
  path: string;
  entries: MemoryEntry[];
  last_ms: number;
}

export interface MemoryTree {
  global: MemoryGroup;
  projects: MemoryGroup[];
  total: number;
  project_count: number;
}

export const TYPE_COLORS: Record<string, string> = {
  user: '#0d9488',
  feedback: '#d97706',
  person: '#db2777',
  project: '#0284c7',
  reference: '#7c3aed',
  routine: '#059669',
};
export const typeColor = (t: string) => TYPE_COLORS[t] ?? '#6b7280';

/// The groups in list order (global first) with the entries the query keeps.
export function filterGroups(tree: MemoryTree | null, query: string): MemoryGroup[] {
  if (!tree) return [];
  const q = query.trim().toLowerCase();
  const groups = [tree.global, ...tree.projects];
  if (!q) return groups;
  const out: MemoryGroup[] = [];
  for (const g of groups) {
    const byLabel = g.label.toLowerCase().includes(q);
    const entries = byLabel ? g.entries : g.entries.filter((e) => [e.name, e.description, e.tag].some((f) => f.toLowerCase().includes(q)));
    if (entries.length) out.push({ ...g, entries });
  }
  return out;
}

export const entryCount = (groups: MemoryGroup[]) => groups.reduce((n, g) => n + g.entries.length, 0);

/// The file text without its leading front-matter block, trimmed.
export function stripFrontMatter(text: string): string {
  return text.replace(/^---[\s\S]*?\r?\n---(\r?\n)?/, '').trim();
}

// People graph ------------------------------------------------------------------------------------

export interface GraphNode {
  entry: MemoryEntry;
  x: number;
  y: number;
  degree: number;
}
export interface GraphLayout {
  nodes: GraphNode[];
  edges: Array<[number, number]>;
  viewBox: string;
}

const IDEAL = 62;
const ROUNDS = 420;

/// An element that the loop bounds guarantee.
const at = <T>(list: readonly T[], i: number): T => list[i] as T;

interface Point {
  x: number;
  y: number;
  vx: number;
  vy: number;
  c: number;
}

export function layoutPeople(groups: MemoryGroup[]): GraphLayout {
  const all = groups.flatMap((g) => g.entries);
  const byName = new Map<string, number>();
  all.forEach((e, i) => byName.set(e.name, i));
  const edges: Array<[number, number]> = [];
  all.forEach((e, i) => {
    for (const slug of e.links) {
      const j = byName.get(slug);
      if (j !== undefined && j !== i) edges.push([i, j]);
    }
  });
  const isPerson = (i: number) => at(all, i).type_ === 'person';
  const order: number[] = [];
  const seen = new Set<number>();
  const add = (i: number) => {
    if (!seen.has(i)) {
      seen.add(i);
      order.push(i);
    }
  };
  all.forEach((_, i) => isPerson(i) && add(i));
  for (const [a, b] of edges) {
    if (isPerson(a) || isPerson(b)) {
      add(a);
      add(b);
    }
  }
  if (!order.length) return { nodes: [], edges: [], viewBox: '0 0 900 640' };
  const index = new Map(order.map((orig, k) => [orig, k]));
  const kept: Array<[number, number]> = [];
  for (const [a, b] of edges) {
    const ka = index.get(a),
      kb = index.get(b);
    if (ka !== undefined && kb !== undefined) kept.push([ka, kb]);
  }
  const n = order.length;

  // Components by union-find, numbered by their lowest node.
  const parent = order.map((_, k) => k);
  const find = (k: number): number => {
    let r = k;
    while (at(parent, r) !== r) r = at(parent, r);
    parent[k] = r;
    return r;
  };
  for (const [a, b] of kept) {
    const ra = find(a),
      rb = find(b);
    if (ra !== rb) parent[Math.max(ra, rb)] = Math.min(ra, rb);
  }
  const compIds = new Map<number, number>();
  const golden = Math.PI * (3 - Math.sqrt(5));
  const pts: Point[] = order.map((_, k) => {
    const r = find(k);
    if (!compIds.has(r)) compIds.set(r, compIds.size);
    const c = compIds.get(r) ?? 0;
    const cx = 400 + (c % 4) * 260,
      cy = 300 + Math.floor(c / 4) * 260;
    const radius = 30 + 8 * k;
    return { x: cx + radius * Math.cos(k * golden), y: cy + radius * Math.sin(k * golden), vx: 0, vy: 0, c };
  });
  const comps = compIds.size;

  for (let s = 0; s < ROUNDS; s++) {
    const cool = 1 - s / ROUNDS;
    const centre = Array.from({ length: comps }, () => ({ x: 0, y: 0, n: 0 }));
    for (const p of pts) {
      const m = at(centre, p.c);
      m.x += p.x;
      m.y += p.y;
      m.n++;
    }
    for (let a = 0; a < n; a++) {
      const A = at(pts, a);
      for (let b = a + 1; b < n; b++) {
        const B = at(pts, b);
        if (A.c !== B.c) continue;
        const dx = A.x - B.x,
          dy = A.y - B.y;
        const d = Math.hypot(dx, dy) || 0.01;
        const f = (IDEAL * IDEAL) / d;
        A.vx += (dx / d) * f;
        A.vy += (dy / d) * f;
        B.vx -= (dx / d) * f;
        B.vy -= (dy / d) * f;
      }
    }
    for (const [a, b] of kept) {
      const A = at(pts, a),
        B = at(pts, b);
      const dx = B.x - A.x,
        dy = B.y - A.y;
      const d = Math.hypot(dx, dy) || 0.01;
      const f = (d * d) / IDEAL;
      A.vx += (dx / d) * f;
      A.vy += (dy / d) * f;
      B.vx -= (dx / d) * f;
      B.vy -= (dy / d) * f;
    }
    const max = 12 * cool + 2;
    for (const p of pts) {
      const m = at(centre, p.c);
      p.vx += 0.02 * (m.x / m.n - p.x);
      p.vy += 0.02 * (m.y / m.n - p.y);
      const len = Math.hypot(p.vx, p.vy);
      const scale = len > max ? max / len : 1;
      p.x += p.vx * scale;
      p.y += p.vy * scale;
      p.vx *= 0.86;
      p.vy *= 0.86;
    }
  }

  // Shelf packing of the components, largest box first.
  const boxes = Array.from({ length: comps }, (_, c) => {
    const members = pts.filter((p) => p.c === c);
    const minX = Math.min(...members.map((p) => p.x)),
      maxX = Math.max(...members.map((p) => p.x));
    const minY = Math.min(...members.map((p) => p.y)),
      maxY = Math.max(...members.map((p) => p.y));
    return { members, minX, minY, w: maxX - minX, h: maxY - minY, i: c };
  });
  boxes.sort((p, q) => q.w * q.h - p.w * p.h || p.i - q.i);
  const GAP = 90,
    SHELF = 1400;
  let px = 0,
    py = 0,
    shelfH = 0,
    first = true;
  for (const box of boxes) {
    if (!first && px + box.w > SHELF) {
      px = 0;
      py += shelfH + GAP;
      shelfH = 0;
    }
    for (const p of box.members) {
      p.x = p.x - box.minX + px;
      p.y = p.y - box.minY + py;
    }
    px += box.w + GAP;
    shelfH = Math.max(shelfH, box.h);
    first = false;
  }
  const degree = order.map(() => 0);
  for (const [a, b] of kept) {
    degree[a] = at(degree, a) + 1;
    degree[b] = at(degree, b) + 1;
  }
  const nodes = order.map((orig, k) => ({ entry: at(all, orig), x: at(pts, k).x, y: at(pts, k).y, degree: at(degree, k) }));
  const xs = pts.map((p) => p.x),
    ys = pts.map((p) => p.y);
  const minX = Math.min(...xs) - 80,
    minY = Math.min(...ys) - 80;
  const w = Math.max(...xs) + 80 - minX,
    h = Math.max(...ys) + 80 - minY;
  return { nodes, edges: kept, viewBox: `${minX} ${minY} ${w} ${h}` };
}

export const nodeRadius = (degree: number) => 6 + Math.min(9, 2 * degree);

// Librarian ---------------------------------------------------------------------------------------

export const CLAMP = 600;

/// The memories named in an answer: names of 4 characters or more, at most 12, in list order.
export function referencesIn(answer: string, groups: MemoryGroup[]): MemoryEntry[] {
  const out: MemoryEntry[] = [];
  for (const e of groups.flatMap((g) => g.entries)) {
    if (out.length >= 12) break;
    if ([...e.name].length >= 4 && answer.includes(e.name)) out.push(e);
  }
  return out;
}

export interface FolderCandidate {
  cwd: string;
  label: string;
}

/// Project folders first, then recent folders; at most 12, without repeats.
export function folderCandidates(tree: MemoryTree | null, recent: FolderCandidate[]): FolderCandidate[] {
  const out: FolderCandidate[] = [];
  const seen = new Set<string>();
  const add = (cwd: string, label: string) => {
    if (!cwd || cwd === 'global' || seen.has(cwd) || out.length >= 12) return;
    seen.add(cwd);
    out.push({ cwd, label });
  };
  for (const g of tree?.projects ?? []) add(g.path, g.label);
  for (const r of recent) add(r.cwd, r.label);
  return out;
}

export function guessFolder(task: string, candidates: FolderCandidate[]): FolderCandidate | null {
  if (!candidates.length) return null;
  const t = task.toLowerCase();
  const hit = candidates.find((c) => {
    const label = c.label.trim().toLowerCase();
    if ([...label].length >= 2 && t.includes(label)) return true;
    return c.cwd.split('/').some((seg) => [...seg].length >= 3 && t.includes(seg.toLowerCase()));
  });
  return hit ?? candidates[0] ?? null;
}

export function folderLabel(cwd: string): string {
  const parts = cwd.split('/').filter(Boolean);
  return parts.at(-1) ?? '作業';
}

/// The recent folders list of session start, most recently used first.
export function readRecentFolders(storage: Pick<Storage, 'getItem'>): FolderCandidate[] {
  try {
    const v: unknown = JSON.parse(storage.getItem('korvane.cwd-history') ?? '[]');
    if (!Array.isArray(v)) return [];
    return v
      .filter((e): e is { cwd: string; label?: unknown; lastUsedAt?: unknown } => !!e && typeof e === 'object' && typeof e.cwd === 'string')
      .map((e) => ({ cwd: e.cwd, label: typeof e.label === 'string' ? e.label : folderLabel(e.cwd), at: typeof e.lastUsedAt === 'number' ? e.lastUsedAt : 0 }))
      .sort((a, b) => b.at - a.at)
      .map(({ cwd, label }) => ({ cwd, label }));
  } catch {
    return [];
  }
}

// User-made tabs ----------------------------------------------------------------------------------

export const TABS_KEY = 'korvane.memoryHub.customTabs';

export interface CustomTab {
  id: string;
  name: string;
}

export function readTabs(storage: Pick<Storage, 'getItem'>): CustomTab[] {
  try {
    const v: unknown = JSON.parse(storage.getItem(TABS_KEY) ?? '[]');
    if (!Array.isArray(v)) return [];
    return v
      .filter((t): t is CustomTab => !!t && typeof t === 'object' && typeof t.id === 'string' && typeof t.name === 'string')
      .map((t) => ({ id: t.id, name: t.name }));
  } catch {
    return [];
  }
}

export function writeTabs(storage: Pick<Storage, 'setItem'>, tabs: CustomTab[]): void {
  try {
    storage.setItem(TABS_KEY, JSON.stringify(tabs));
  } catch {
    // A full or refused storage keeps the old list.
  }
}

export function newTabId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') {
    return 't_' + crypto.randomUUID().replace(/-/g, '').slice(0, 10);
  }
  return 't_' + Date.now().toString(36) + Math.floor(Math.random() * 1_000_000).toString(36);
}

export function defaultPage(name: string): string {
  const title = name.replace(/</g, '&lt;');
  return `<!doctype html>
<html><head><meta charset="utf-8"><style>
body{margin:0;padding:28px;background:#fff;color:#1f2937;font-family:system-ui,-apple-system,"Noto Sans CJK JP",sans-serif}
.stats{display:flex;gap:16px;margin:18px 0}.stat{border:1px solid #e5e7eb;border-radius:10px;padding:12px 18px}
.stat b{display:block;font-size:24px}.hint{border:1px dashed #9ca3af;border-radius:8px;padding:12px;color:#4b5563}
</style></head><body>
<h1>${title}</h1>
<p>あなたの自作タブです。下の「デザインを依頼」から司書に中身を作らせられます。</p>
<div class="stats" id="stats"></div>
<div class="hint"><code>window.__MEMORY__</code> に記憶データ { global, projects, total } が入っています。依頼すれば自由に描き直せます。</div>
<script>
(function(){var m=window.__MEMORY__||{};var g=(m.global&&m.global.entries)||[];var p=m.projects||[];
var items=[[m.total||0,'記憶'],[g.length,'共有'],[p.length,'プロジェクト']];
document.getElementById('stats').innerHTML=items.map(function(i){return '<div class="stat"><b>'+i[0]+'</b>'+i[1]+'</div>'}).join('');})();
</script>
</body></html>`;
}

/// The policy placed first in every user tab's document: scripts and styles of the page itself,
/// images from data, and nothing from the network.
export const TAB_POLICY =
  "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; font-src data:; connect-src 'none'; form-action 'none'; frame-src 'none'; base-uri 'none'";

const EMPTY_TREE = { total: 0, global: { entries: [] }, projects: [] };

/// The frame's whole document: the policy, the injected tree, the page and the Escape relay.
export function frameDocument(tree: MemoryTree | null, page: string): string {
  const data = JSON.stringify(tree ?? EMPTY_TREE).replace(/</g, '\\u003c');
  return (
    `<meta http-equiv="Content-Security-Policy" content="${TAB_POLICY}">` +
    `<script>window.__MEMORY__ = ${data};</script>` +
    page +
    `<script>window.addEventListener('keydown', function (e) { if (e.key === 'Escape') parent.postMessage({ type: 'korvane:blur' }, '*'); }, true);</script>`
  );
}

export function designPrompt(file: string, request: string): string {
  return [
    '記憶ハブの「自作タブ」用の HTML を作ってください。',
    `対象ファイル: ${file}`,
    '',
    '制約:',
    '- 表示はスクリプトだけを許したサンドボックスの iframe で、ネットワークにもファイルにも触れません。スタイルもスクリプトもすべてインラインの自己完結した1ファイルにし、fetch・外部 CDN・外部フォントは使わないこと。',
    '- 記憶データは実行時に window.__MEMORY__ として注入されます。形は { total:number, global:{ label, entries:[{name,description,type_,tag,links,path,updated_ms}] }, projects:[{ label, path, entries:[...same...] }] }。スクリプトで読んで描画し、fetch したりページに書き込んだりしないこと。',
    '- 背景は白基調 (パネルは常に明るい) で、読みやすくすること。',
    '- 日本語で表示すること。',
    '',
    `依頼内容: ${request}`,
    '',
    'ファイルはすでに存在します。Read で確認し、Edit で丸ごと書き換えてください (新しいファイルは作らず、既存のファイルを置き換えること)。',
  ].join('\n');
}

/// "m:ss" from milliseconds.
export function formatElapsed(ms: number): string {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
