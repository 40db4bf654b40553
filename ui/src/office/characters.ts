// The office's characters, the roles that pick them, the sessions' roles, and the agent
// priority rules. Everything lives in local storage and is read anew on every use, so a change
// is seen everywhere at once; listeners only trigger redrawing.
import type { AgentKind } from '../ipc';

export interface OfficeCharacter {
  id: string;
  name: string;
  personality: string;
  tone: string;
  color: string;
  working?: string;
  resting?: string;
  builtin: boolean;
}

export type CharacterFields = Omit<OfficeCharacter, 'id' | 'builtin'>;

const pic = (n: number, kind: 'work' | 'rest') => `/office-characters/char${n}-${kind}.png`;

export const BUILTIN_CHARACTERS: readonly OfficeCharacter[] = (
  [
    ['r1', 'テオ', '#3fb0a6', '好奇心旺盛で素直な働き者。新しいタスクに前のめり', '明るいタメ口。「〜だよ」「やってみよっか！」と元気'],
    ['r2', 'クアド', '#8fc33a', '論理的で几帳面。無駄を嫌い手順どおりに進める', '短く簡潔な断定調。「〜する。」「完了。」と淡々'],
    ['r3', 'ミナ', '#e27a63', '落ち着いていて面倒見がよい。丁寧に寄り添う', 'やわらかい敬語。「〜ですね」「一緒に進めましょうか」'],
    ['r4', 'ジン', '#4e6e9e', '冷静で寡黙な頼れる相棒。動じずに片づける', '落ち着いた常体で短め。「了解。進めておく」とクール'],
    ['r5', 'ぷらむ', '#a88bd6', 'のんびりマイペースな癒し系。甘えん坊で憎めない', 'ゆるくて可愛い口調。「〜だねぇ」「ひとやすみしよ〜」'],
    ['r6', 'ネオ', '#6fd8b8', '未来的でスマートな分析家。物静かだが芯はやさしい', 'やや機械的で丁寧。「解析します」「最適解はこちらです」'],
  ] as Array<[string, string, string, string, string]>
).map(([id, name, color, personality, tone], i): OfficeCharacter => ({
  id,
  name,
  color,
  personality,
  tone,
  working: pic(i + 1, 'work'),
  resting: pic(i + 1, 'rest'),
  builtin: true,
}));

export const FACES = ['🤖', '👾', '🛸', '⚙️', '🔩', '💡', '📟', '🕹️'];

export const ROLES = ['マスター', '設計', '実装', '設計レビュー', '実装レビュー', 'レビュー', 'リサーチ'] as const;

export const DEFAULT_ROLE_CHARACTERS: Readonly<Record<string, string>> = {
  マスター: 'r3',
  設計: 'r6',
  実装: 'r1',
  設計レビュー: 'r2',
  実装レビュー: 'r4',
  レビュー: 'r2',
  リサーチ: 'r5',
};

export const NO_CHARACTER = '__none__';

export const KEYS = {
  characters: 'korvane.office.characters.v1',
  overrides: 'korvane.office.builtinCharacterOverrides.v1',
  roles: 'korvane.office.characterRoles.v2',
  sessionCharacters: 'korvane.office.sessionCharacters.v1',
  sessionRoles: 'korvane.session.roles.v1',
  policy: 'korvane.agent.policy.v1',
} as const;

export interface AgentRule {
  id: string;
  keyword: string;
  agent: AgentKind;
}

export interface AgentPolicy {
  rules: AgentRule[];
  alwaysReview: boolean;
  reviewAgent: AgentKind;
  fallback: AgentKind;
}

export const DEFAULT_RULES: readonly AgentRule[] = [
  { id: 'def-master', keyword: 'マスター', agent: 'claude' },
  { id: 'def-design', keyword: '設計', agent: 'claude' },
  { id: 'def-design-review', keyword: '設計レビュー', agent: 'codex' },
  { id: 'def-impl-review', keyword: '実装レビュー', agent: 'codex' },
  { id: 'def-review', keyword: 'レビュー', agent: 'codex' },
];

/// The page's storage, or a test's.
export interface KeyStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function pageStorage(): KeyStorage {
  return {
    getItem: (k) => window.localStorage.getItem(k),
    setItem: (k, v) => window.localStorage.setItem(k, v),
  };
}

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) && Object.getPrototypeOf(v) === Object.prototype;

function readJson(storage: KeyStorage, key: string): unknown {
  try {
    const text = storage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

/// An object of non-empty texts; anything else in it is ignored.
function readTextMap(storage: KeyStorage, key: string): Record<string, string> {
  const v = readJson(storage, key);
  const out: Record<string, string> = {};
  if (!isPlainObject(v)) return out;
  for (const [k, x] of Object.entries(v)) if (typeof x === 'string' && x.length > 0) out[k] = x;
  return out;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const optText = (v: unknown) => (typeof v === 'string' && v.length > 0 ? v : undefined);

function toCharacter(v: unknown): OfficeCharacter | null {
  if (!isPlainObject(v) || typeof v.id !== 'string' || v.id.length === 0) return null;
  return {
    id: v.id,
    name: text(v.name),
    personality: text(v.personality),
    tone: text(v.tone),
    color: optText(v.color) ?? '#36a3b8',
    working: optText(v.working),
    resting: optText(v.resting),
    builtin: false,
  };
}

const OVERRIDE_FIELDS = ['name', 'personality', 'tone', 'color', 'working', 'resting'] as const;

/// The 32-bit FNV-1a hash over UTF-16 code units, unsigned.
export function fnv1a(key: string): number {
  let h = 2166136261;
  for (let i = 0; i < key.length; i++) {
    h ^= key.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

const pageLoadedAt = typeof performance !== 'undefined' ? performance : { now: () => 0 };

export function newId(now: () => number = Date.now): string {
  return `cust-${now().toString(36)}${Math.floor(pageLoadedAt.now()).toString(36)}`;
}

export interface Assigned {
  id: string;
  name: string;
  color: string;
  face: string;
  personality: string;
  tone: string;
  working?: string;
  resting?: string;
}

type Listener = () => void;

export class CharacterBook {
  private characterListeners = new Set<Listener>();
  private roleListeners = new Set<Listener>();
  private policyListeners = new Set<Listener>();

  constructor(
    private storage: KeyStorage = pageStorage(),
    private log: (msg: string, err: unknown) => void = (m, e) => console.error(m, e),
  ) {}

  onCharacters(fn: Listener): () => void {
    this.characterListeners.add(fn);
    return () => this.characterListeners.delete(fn);
  }
  onSessionRoles(fn: Listener): () => void {
    this.roleListeners.add(fn);
    return () => this.roleListeners.delete(fn);
  }
  onPolicy(fn: Listener): () => void {
    this.policyListeners.add(fn);
    return () => this.policyListeners.delete(fn);
  }

  private write(key: string, value: unknown, failure: string): boolean {
    try {
      this.storage.setItem(key, JSON.stringify(value));
      return true;
    } catch (e) {
      this.log(failure, e);
      return false;
    }
  }

  private userCharacters(): OfficeCharacter[] {
    const v = readJson(this.storage, KEYS.characters);
    if (!Array.isArray(v)) return [];
    return v.map(toCharacter).filter((c): c is OfficeCharacter => c !== null);
  }

  private overrides(): Record<string, Record<string, unknown>> {
    const v = readJson(this.storage, KEYS.overrides);
    if (!isPlainObject(v)) return {};
    const out: Record<string, Record<string, unknown>> = {};
    for (const [k, x] of Object.entries(v)) if (isPlainObject(x)) out[k] = x;
    return out;
  }

  all(): OfficeCharacter[] {
    const over = this.overrides();
    const builtins = BUILTIN_CHARACTERS.map((b) => {
      const o = over[b.id];
      if (!o) return { ...b };
      const c: OfficeCharacter = { ...b };
      for (const f of OVERRIDE_FIELDS) {
        const x = o[f];
        if (typeof x === 'string') c[f] = x;
      }
      return c;
    });
    return [...builtins, ...this.userCharacters()];
  }

  /// Appends a user-made character. Returns it, or null when storage refused it.
  add(fields: CharacterFields): OfficeCharacter | null {
    const c: OfficeCharacter = { ...fields, id: newId(), builtin: false };
    const ok = this.write(KEYS.characters, [...this.userCharacters(), c], 'キャラの保存に失敗:');
    this.notify(this.characterListeners);
    return ok ? c : null;
  }

  /// Merges changed fields into a character; false when storage refused them.
  update(id: string, fields: Partial<CharacterFields>): boolean {
    let ok = true;
    if (BUILTIN_CHARACTERS.some((b) => b.id === id)) {
      const over = this.overrides();
      over[id] = { ...(over[id] ?? {}), ...fields };
      ok = this.write(KEYS.overrides, over, 'キャラの保存に失敗:');
    } else {
      const list = this.userCharacters();
      const i = list.findIndex((c) => c.id === id);
      if (i < 0) return true;
      list[i] = { ...list[i]!, ...fields, id, builtin: false };
      ok = this.write(KEYS.characters, list, 'キャラの保存に失敗:');
    }
    this.notify(this.characterListeners);
    return ok;
  }

  remove(id: string): void {
    const list = this.userCharacters();
    if (!list.some((c) => c.id === id)) return;
    this.write(
      KEYS.characters,
      list.filter((c) => c.id !== id),
      'キャラの保存に失敗:',
    );
    this.notify(this.characterListeners);
  }

  private roleMap(): Record<string, string> {
    return { ...DEFAULT_ROLE_CHARACTERS, ...readTextMap(this.storage, KEYS.roles) };
  }

  setRoleCharacter(characterId: string, role: string, on: boolean): void {
    const map = this.roleMap();
    if (on) map[role] = characterId;
    else if (map[role] === characterId) map[role] = NO_CHARACTER;
    this.write(KEYS.roles, map, 'キャラ割当の保存に失敗:');
    this.notify(this.characterListeners);
  }

  rolesOf(characterId: string): string[] {
    const map = this.roleMap();
    return ROLES.filter((r) => map[r] === characterId);
  }

  characterOfRole(role: string | undefined | null): string | null {
    if (!role) return null;
    const id = this.roleMap()[role];
    return id === undefined || id === NO_CHARACTER ? null : id;
  }

  roleOf(sessionId: string): string | null {
    return this.sessionRoles()[sessionId] ?? null;
  }

  /// Every session's role, by session id.
  sessionRoles(): Record<string, string> {
    return readTextMap(this.storage, KEYS.sessionRoles);
  }

  setRoleOf(sessionId: string, role: string | null): void {
    const map = readTextMap(this.storage, KEYS.sessionRoles);
    const r = (role ?? '').trim();
    if (r) map[sessionId] = r;
    else delete map[sessionId];
    this.write(KEYS.sessionRoles, map, 'ロールの保存に失敗:');
    this.notify(this.roleListeners);
  }

  /// The character of a session: its explicit assignment, else its role's, else by hash.
  assign(key: string, role?: string | null, all: OfficeCharacter[] = this.all()): Assigned {
    const k = key || '?';
    const h = fnv1a(k);
    const wanted = readTextMap(this.storage, KEYS.sessionCharacters)[k] ?? this.characterOfRole(role);
    const c = (wanted !== null && all.find((x) => x.id === wanted)) || all[h % all.length]!;
    return {
      id: c.id,
      name: c.name,
      color: c.color,
      face: FACES[(h >>> 8) % FACES.length]!,
      personality: c.personality,
      tone: c.tone,
      working: c.working,
      resting: c.resting,
    };
  }

  policy(): AgentPolicy {
    const v = readJson(this.storage, KEYS.policy);
    const o = isPlainObject(v) ? v : {};
    const rules = Array.isArray(o.rules)
      ? o.rules
          .filter((r): r is Record<string, unknown> => isPlainObject(r) && typeof r.keyword === 'string')
          .map((r) => ({
            id: typeof r.id === 'string' ? r.id : newId(),
            keyword: r.keyword as string,
            agent: (r.agent === 'codex' ? 'codex' : 'claude') as AgentKind,
          }))
      : [];
    return {
      rules,
      alwaysReview: typeof o.alwaysReview === 'boolean' ? o.alwaysReview : true,
      reviewAgent: o.reviewAgent === 'claude' ? 'claude' : 'codex',
      fallback: o.fallback === 'codex' ? 'codex' : 'claude',
    };
  }

  private writePolicy(p: AgentPolicy): void {
    this.write(KEYS.policy, p, 'エージェント優先度の保存に失敗:');
    this.notify(this.policyListeners);
  }

  addRule(keyword: string, agent: AgentKind): void {
    const p = this.policy();
    p.rules.push({ id: newId(), keyword: keyword.trim(), agent });
    this.writePolicy(p);
  }

  deleteRule(id: string): void {
    const p = this.policy();
    p.rules = p.rules.filter((r) => r.id !== id);
    this.writePolicy(p);
  }

  setAlwaysReview(flag: boolean): void {
    this.writePolicy({ ...this.policy(), alwaysReview: flag });
  }

  setReviewAgent(agent: AgentKind): void {
    this.writePolicy({ ...this.policy(), reviewAgent: agent });
  }

  pickAgent(task: string): AgentKind {
    return pickAgent(task, this.policy());
  }

  private notify(set: Set<Listener>): void {
    for (const fn of [...set]) fn();
  }
}

/// The agent for a task: the longest matching keyword wins, earlier rules winning ties.
export function pickAgent(task: string, policy: AgentPolicy): AgentKind {
  const t = task.toLowerCase();
  let chosen: AgentRule | null = null;
  let len = 0;
  for (const r of [...policy.rules, ...DEFAULT_RULES]) {
    const k = r.keyword.trim().toLowerCase();
    if (!k || !t.includes(k)) continue;
    if (chosen === null || k.length > len) {
      chosen = r;
      len = k.length;
    }
  }
  return chosen ? chosen.agent : policy.fallback;
}

/// The picture for a state, falling back to the other one.
export function pictureFor(c: Pick<Assigned, 'working' | 'resting'>, working: boolean): string | undefined {
  return working ? c.working || c.resting : c.resting || c.working;
}

export const characterBook = new CharacterBook();
