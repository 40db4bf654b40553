// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { CharacterBook, DEFAULT_RULES, KEYS, fnv1a, pickAgent, pictureFor, type AgentPolicy, type KeyStorage } from './characters';

function memory(init: Record<string, string> = {}): KeyStorage & { data: Record<string, string>; full: boolean } {
  const s = {
    data: { ...init },
    full: false,
    getItem: (k: string): string | null => s.data[k] ?? null,
    setItem: (k: string, v: string) => {
      if (s.full) throw new Error('QuotaExceededError');
      s.data[k] = v;
    },
  };
  return s;
}

const book = (init: Record<string, string> = {}) => {
  const storage = memory(init);
  const log = vi.fn();
  return { storage, log, book: new CharacterBook(storage, log) };
};

const fields = { name: 'ネロ', personality: '', tone: '', color: '#123456', working: 'data:image/png;base64,AA' };

describe('character assignment', () => {
  it('hashes with FNV-1a over UTF-16 units: "abc" is ネオ with 👾', () => {
    expect(fnv1a('abc')).toBe(0x1a47e90b);
    const a = book().book.assign('abc');
    expect([a.name, a.face]).toEqual(['ネオ', '👾']);
  });

  it('keeps a session on one character across reads and calls', () => {
    const { book: b } = book();
    const first = b.assign('session-42');
    for (let i = 0; i < 3; i++) expect(b.assign('session-42')).toEqual(first);
    expect(b.assign('', null).id).toBe(b.assign('?').id);
  });

  it('prefers an explicit assignment, then the role, then the hash', () => {
    const { book: b, storage } = book({ [KEYS.sessionCharacters]: JSON.stringify({ s1: 'r4', s2: 'gone' }) });
    expect(b.assign('s1', '実装').id).toBe('r4');
    // A deleted character falls back to the hash, not to the role.
    const hashed = ['r1', 'r2', 'r3', 'r4', 'r5', 'r6'][fnv1a('s2') % 6];
    expect(b.assign('s2', '実装').id).toBe(hashed);
    expect(b.assign('s3', '実装').id).toBe('r1');
    expect(storage.data[KEYS.sessionCharacters]).toContain('s1');
  });

  it('moves a role to a second character, and an unchecked role falls back to the hash', () => {
    const { book: b, storage } = book();
    b.setRoleCharacter('r5', '実装', true);
    expect(b.rolesOf('r5')).toContain('実装');
    expect(b.rolesOf('r1')).not.toContain('実装');
    b.setRoleCharacter('r5', '実装', false);
    expect(JSON.parse(storage.data[KEYS.roles]!)['実装']).toBe('__none__');
    expect(b.characterOfRole('実装')).toBeNull();
    expect(b.assign('abc', '実装').name).toBe('ネオ');
    // Unchecking a role on a character that does not hold it changes nothing.
    b.setRoleCharacter('r1', '設計', false);
    expect(b.characterOfRole('設計')).toBe('r6');
  });

  it('re-hashes over the new count when a user-made character is deleted', () => {
    const { book: b } = book();
    const c = b.add(fields)!;
    b.setRoleCharacter(c.id, 'リサーチ', true);
    expect(b.assign('x', 'リサーチ').id).toBe(c.id);
    b.remove(c.id);
    expect(b.all()).toHaveLength(6);
    expect(b.assign('x', 'リサーチ').id).toBe(['r1', 'r2', 'r3', 'r4', 'r5', 'r6'][fnv1a('x') % 6]);
  });

  it('falls back from one picture to the other', () => {
    expect(pictureFor({ working: 'w', resting: undefined }, false)).toBe('w');
    expect(pictureFor({ working: undefined, resting: 'r' }, true)).toBe('r');
    expect(pictureFor({}, true)).toBeUndefined();
  });
});

describe('damaged or missing storage', () => {
  it.each([
    ['nothing stored', {}],
    ['unparsable text', Object.fromEntries(Object.values(KEYS).map((k) => [k, '{not json']))],
    [
      'wrong shapes',
      {
        [KEYS.characters]: '{"id":"x"}',
        [KEYS.overrides]: '[1,2]',
        [KEYS.roles]: '["設計"]',
        [KEYS.sessionRoles]: '{"s":3,"t":""}',
        [KEYS.policy]: '{"rules":"x","alwaysReview":"yes","reviewAgent":1,"fallback":"gpt"}',
      },
    ],
  ])('%s reads as the defaults', (_name, init) => {
    const { book: b } = book(init as Record<string, string>);
    expect(b.all().map((c) => c.id)).toEqual(['r1', 'r2', 'r3', 'r4', 'r5', 'r6']);
    expect(b.characterOfRole('マスター')).toBe('r3');
    expect(b.roleOf('s')).toBeNull();
    expect(b.roleOf('t')).toBeNull();
    expect(b.policy()).toEqual({ rules: [], alwaysReview: true, reviewAgent: 'codex', fallback: 'claude' });
  });

  it('reads a storage that throws as empty', () => {
    const b = new CharacterBook({
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => undefined,
    });
    expect(b.all()).toHaveLength(6);
    expect(b.assign('abc').name).toBe('ネオ');
  });

  it('lays built-in overrides over the built-ins, keeping id and builtin', () => {
    const { book: b } = book({ [KEYS.overrides]: JSON.stringify({ r2: { name: 'Q', id: 'zz', builtin: false, color: 5 } }) });
    const r2 = b.all()[1]!;
    expect([r2.id, r2.name, r2.builtin, r2.color]).toEqual(['r2', 'Q', true, '#8fc33a']);
  });

  it('reports a failed write, notifies anyway and keeps the old value', () => {
    const { book: b, storage, log } = book();
    const seen = vi.fn();
    b.onCharacters(seen);
    storage.full = true;
    expect(b.add(fields)).toBeNull();
    expect(b.update('r1', { name: 'X' })).toBe(false);
    expect(log).toHaveBeenCalledWith('キャラの保存に失敗:', expect.any(Error));
    expect(seen).toHaveBeenCalledTimes(2);
    expect(b.all().map((c) => c.name)[0]).toBe('テオ');
    expect(b.all()).toHaveLength(6);
    b.setRoleOf('s', '設計');
    expect(log).toHaveBeenCalledWith('ロールの保存に失敗:', expect.any(Error));
  });
});

describe('session roles', () => {
  it('trims the role and removes it when empty', () => {
    const { book: b } = book();
    const seen = vi.fn();
    b.onSessionRoles(seen);
    b.setRoleOf('s', '  設計 ');
    expect(b.roleOf('s')).toBe('設計');
    b.setRoleOf('s', '   ');
    expect(b.roleOf('s')).toBeNull();
    expect(seen).toHaveBeenCalledTimes(2);
  });
});

describe('agent pick rule', () => {
  const policy = (rules: AgentPolicy['rules'] = [], fallback: AgentPolicy['fallback'] = 'claude'): AgentPolicy => ({
    rules,
    alwaysReview: true,
    reviewAgent: 'codex',
    fallback,
  });

  it.each([
    ['設計レビューをお願い', [], 'codex'],
    ['API の設計', [], 'claude'],
    ['バグを直して', [], 'claude'],
    ['コードのレビュー', [{ id: 'u', keyword: 'レビュー', agent: 'claude' as const }], 'claude'],
    ['REFACTOR this', [{ id: 'u', keyword: ' refactor ', agent: 'codex' as const }], 'codex'],
    ['anything', [{ id: 'u', keyword: '   ', agent: 'codex' as const }], 'claude'],
  ])('%s → %s', (task, rules, agent) => {
    expect(pickAgent(task, policy(rules))).toBe(agent);
  });

  it('uses the stored fallback when nothing matches', () => {
    expect(pickAgent('nothing', policy([], 'codex'))).toBe('codex');
  });

  it('stores rules without the defaults and reads them back', () => {
    const { book: b, storage } = book();
    b.addRule('  リファクタ ', 'codex');
    b.setAlwaysReview(false);
    b.setReviewAgent('claude');
    const stored = JSON.parse(storage.data[KEYS.policy]!);
    expect(stored.rules).toHaveLength(1);
    expect(stored.rules[0].keyword).toBe('リファクタ');
    expect(stored.rules[0].id).toMatch(/^cust-[0-9a-z]+$/);
    expect(b.pickAgent('リファクタして')).toBe('codex');
    expect(b.policy()).toMatchObject({ alwaysReview: false, reviewAgent: 'claude' });
    b.deleteRule(stored.rules[0].id);
    expect(b.policy().rules).toEqual([]);
    expect(DEFAULT_RULES).toHaveLength(5);
  });
});
