// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { SessionRecord } from '../store';
import { computeLayout, outsideStage, railList, sameCard, scrollRail, type Card, type StageInput } from './layout';
import { sessionRecord } from '../common/sessionFixture';

const rec = (id: string, createdAt: number, extra: Partial<SessionRecord> = {}) => sessionRecord(id, { createdAt, ...extra });

const many = (n: number) => Array.from({ length: n }, (_, i) => rec(`s${i}`, i));

function input(over: Partial<StageInput> = {}): StageInput {
  const sessions = over.sessions ?? many(3);
  return {
    width: 1000,
    height: 800,
    viewMode: 'main',
    sessions,
    mainId: sessions[0]?.id ?? null,
    pinnedIds: [],
    teamOf: {},
    stayIds: new Set(),
    stayOrder: [],
    skippedIds: new Set(),
    mainAt: {},
    railOpen: true,
    railWidth: 280,
    pinColWidth: 0,
    railScroll: 0,
    ...over,
  };
}

const card = (cards: Card[], id: string) => cards.find((c) => c.id === id);
const rect = (cards: Card[], id: string) => card(cards, id)?.rect;

describe('main view', () => {
  it('main beside the open rail', () => {
    const l = computeLayout(input());
    expect(rect(l.cards, 's0')).toEqual({ left: 0, top: 0, width: 706, height: 800 });
    expect(l.cards.filter((c) => c.role === 'rail').map((c) => [c.id, c.rect.left, c.rect.top, c.rect.width, c.rect.height])).toEqual([
      ['s1', 720, 0, 280, 168],
      ['s2', 720, 176, 280, 168],
    ]);
  });

  it('a closed rail gives main the width and parks the thumbnails outside', () => {
    const l = computeLayout(input({ railOpen: false }));
    expect(rect(l.cards, 's0')?.width).toBe(1000);
    expect(rect(l.cards, 's1')?.left).toBe(1008);
  });

  it.each([
    ['automatic width', 0, 320, 378],
    ['stored width', 400, 400, 298],
    ['stored width capped by 0.8 of the space', 900, 565, 133],
  ])('one pinned session, %s', (_name, pinColWidth, P, mainWidth) => {
    const l = computeLayout(input({ pinnedIds: ['s1'], pinColWidth }));
    expect(card(l.cards, 's1')).toEqual({ id: 's1', role: 'pinned', pinIndex: 1, rect: { left: 0, top: 0, width: P, height: 800 } });
    expect(rect(l.cards, 's0')).toEqual({ left: P + 8, top: 0, width: mainWidth, height: 800 });
    expect(l.pinResizerLeft).toBe(P + 4);
  });

  it('stacks pinned sessions with gaps', () => {
    const l = computeLayout(input({ sessions: many(4), pinnedIds: ['s2', 's1', 'gone'], height: 808 }));
    expect(l.cards.filter((c) => c.role === 'pinned').map((c) => [c.id, c.pinIndex, c.rect.top, c.rect.height])).toEqual([
      ['s2', 1, 0, 400],
      ['s1', 2, 408, 400],
    ]);
  });

  it('shows at most six team children under main, three columns by two rows', () => {
    const sessions = many(8);
    const teamOf = Object.fromEntries(sessions.slice(1).map((r) => [r.id, 's0']));
    const l = computeLayout(input({ sessions, teamOf, height: 1000 }));
    const C = Math.min(0.42 * 1000, 300);
    expect(rect(l.cards, 's0')).toEqual({ left: 0, top: 0, width: 706, height: 1000 - C - 8 });
    const kids = l.cards.filter((c) => c.role === 'rail');
    expect(kids.map((c) => c.id)).toEqual(['s1', 's2', 's3', 's4', 's5', 's6']);
    const w = (706 - 10) / 3;
    const h = (C - 5) / 2;
    expect(kids[4]?.rect).toEqual({ left: w + 5, top: 1000 - C + h + 5, width: w, height: h });
    expect(card(l.cards, 's7')).toBeUndefined();
  });

  it('one child takes a quarter-height strip', () => {
    const l = computeLayout(input({ sessions: many(2), teamOf: { s1: 's0' } }));
    expect(rect(l.cards, 's1')).toEqual({ left: 0, top: 800 - 150, width: 706, height: 150 });
    expect(rect(l.cards, 's0')?.height).toBe(800 - 150 - 8);
  });

  it('scrolls a rail of ten thumbnails at most T − H, and only over the rail', () => {
    const l = computeLayout(input({ sessions: many(11), height: 600 }));
    expect(l.maxScroll).toBe(1752 - 600);
    expect(scrollRail(l, { railOpen: true }, 719, 500)).toBe(0);
    expect(scrollRail(l, { railOpen: true }, 720, 5000)).toBe(1152);
    const scrolled = computeLayout(input({ sessions: many(11), height: 600, railScroll: 5000 }));
    expect(scrolled.scroll).toBe(1152);
    expect(rect(scrolled.cards, 's1')?.top).toBe(-1152);
  });
});

describe('rail order', () => {
  it('stayed by stay order, then never-main by age, then by time out of main, skipped last', () => {
    const sessions = many(7);
    const list = railList({
      sessions,
      mainId: 's0',
      pinnedIds: ['s6'],
      teamOf: {},
      stayIds: new Set(['s5', 's3']),
      stayOrder: ['s5', 's3'],
      skippedIds: new Set(['s1']),
      mainAt: { s2: 300, s4: 100 },
    });
    expect(list.map((r) => r.id)).toEqual(['s5', 's3', 's4', 's2', 's1']);
  });

  it('leaves out shell panes and children of a present parent', () => {
    const sessions = [...many(3), rec('sh', 9, { parentId: 's1' })];
    const list = railList({
      sessions,
      mainId: 's0',
      pinnedIds: [],
      teamOf: { s2: 's1', s1: 'gone' },
      stayIds: new Set(),
      stayOrder: [],
      skippedIds: new Set(),
      mainAt: {},
    });
    expect(list.map((r) => r.id)).toEqual(['s1']);
  });
});

describe('tile view', () => {
  const tile = (over: Partial<StageInput>) => computeLayout(input({ viewMode: 'tile', ...over }));

  it('five sessions in three columns and two rows', () => {
    const l = tile({ sessions: many(5), width: 1016, height: 808 });
    expect(l.cards.map((c) => [c.id, c.role, c.tile, c.rect.left, c.rect.top, c.rect.width, c.rect.height])).toEqual([
      ['s0', 'main', true, 0, 0, 1000 / 3, 400],
      ['s1', 'main', true, 1000 / 3 + 8, 0, 1000 / 3, 400],
      ['s2', 'main', true, 2000 / 3 + 16, 0, 1000 / 3, 400],
      ['s3', 'main', true, 0, 408, 1000 / 3, 400],
      ['s4', 'main', true, 1000 / 3 + 8, 408, 1000 / 3, 400],
    ]);
  });

  it('one pinned session is the only tile', () => {
    const l = tile({ sessions: many(3), pinnedIds: ['s2'] });
    expect(l.cards.map((c) => [c.id, c.rect])).toEqual([['s2', { left: 0, top: 0, width: 1000, height: 800 }]]);
  });

  it('stayed sessions share a cell four to a cell while the rail is on, and hide below while off', () => {
    const sessions = many(6);
    const stayIds = new Set(['s1', 's2', 's3', 's4', 's5']);
    const on = tile({ sessions, stayIds, width: 1008, height: 808 });
    expect(on.cards.filter((c) => c.role === 'main').map((c) => c.id)).toEqual(['s0']);
    expect(rect(on.cards, 's1')).toEqual({ left: 508, top: 0, width: 247.5, height: 197.5 });
    expect(rect(on.cards, 's4')).toEqual({ left: 760.5, top: 202.5, width: 247.5, height: 197.5 });
    expect(rect(on.cards, 's5')).toEqual({ left: 0, top: 408, width: 247.5, height: 197.5 });
    const off = tile({ sessions, stayIds, railOpen: false, width: 1000, height: 800 });
    expect(rect(off.cards, 's0')).toEqual({ left: 0, top: 0, width: 1000, height: 800 });
    expect(rect(off.cards, 's1')).toEqual({ left: 0, top: 824, width: 250, height: 120 });
    expect(rect(off.cards, 's5')).toEqual({ left: 0, top: 824, width: 250, height: 120 });
    expect(rect(off.cards, 's2')?.left).toBe(258);
  });

  it('embeds team children at the bottom of their parent tile', () => {
    const l = tile({ sessions: many(3), teamOf: { s1: 's0', s2: 's0' }, width: 1000, height: 800 });
    const C = Math.min(800 * 0.26, 150);
    expect(rect(l.cards, 's0')).toEqual({ left: 0, top: 0, width: 1000, height: 800 - C - 5 });
    expect(card(l.cards, 's1')).toEqual({ id: 's1', role: 'rail', rect: { left: 0, top: 800 - C, width: 497.5, height: 150 } });
    expect(rect(l.cards, 's2')?.left).toBe(502.5);
  });

  it('a team child outside the tile set takes no slot, and one whose parent is outside keeps its tile', () => {
    // Pinned sessions form the tile set: s1 (not pinned) took the first child slot of s0.
    const sessions = many(8);
    const teamOf = { s1: 's0', s2: 's0', s3: 's0', s4: 's0', s5: 's0', s6: 's0', s7: 's0' };
    const pinnedIds = ['s0', 's2', 's3', 's4', 's5', 's6', 's7'];
    const l = tile({ sessions, teamOf, pinnedIds, width: 1000, height: 800 });
    expect(card(l.cards, 's1')).toBeUndefined();
    expect(l.cards.filter((c) => c.role === 'rail').map((c) => c.id)).toEqual(['s2', 's3', 's4', 's5', 's6', 's7']);
    // The parent is not pinned: its pinned child is a tile of its own rather than nothing.
    const orphan = tile({ sessions: many(3), teamOf: { s1: 's0' }, pinnedIds: ['s1', 's2'], width: 1000, height: 800 });
    expect(orphan.cards.map((c) => [c.id, c.role])).toEqual([
      ['s1', 'main'],
      ['s2', 'main'],
    ]);
  });

  it('draws nothing without sessions', () => {
    expect(tile({ sessions: [] }).cards).toEqual([]);
  });
});

describe('card identity across changes', () => {
  it('keeps every card in place through status changes and tells moved or changed cards apart', () => {
    const sessions = many(6);
    const before = computeLayout(input({ sessions })).cards;
    const busy = sessions.map((r, i) => (i % 2 ? { ...r, status: 'awaiting-approval' as const, tokens: '12k' } : r));
    const after = computeLayout(input({ sessions: busy })).cards;
    expect(after.map((c, i) => sameCard(c, before[i] as Card))).toEqual(before.map(() => true));

    // A stay reorders the rail: the cards that changed places are told apart, the rest are not.
    const stayed = computeLayout(input({ sessions, stayIds: new Set(['s4']), stayOrder: ['s4'] })).cards;
    const moved = stayed.filter((c) => !sameCard(c, card(before, c.id) as Card)).map((c) => c.id);
    expect(moved.sort()).toEqual(['s1', 's2', 's3', 's4']);

    const base = before[1] as Card;
    const changes: Partial<Card>[] = [
      { role: 'pinned' },
      { tile: true },
      { pinIndex: 2 },
      { id: 'other' },
      { rect: { ...base.rect, left: base.rect.left + 1 } },
      { rect: { ...base.rect, top: base.rect.top + 1 } },
      { rect: { ...base.rect, width: base.rect.width - 1 } },
      { rect: { ...base.rect, height: base.rect.height - 1 } },
    ];
    for (const change of changes) expect(sameCard({ ...base, ...change }, base), JSON.stringify(change)).toBe(false);
    expect(sameCard({ ...base, rect: { ...base.rect } }, base)).toBe(true);
  });
});

describe('cards outside the stage', () => {
  it('tells the rail cards scrolled away from the ones that show, even in part', () => {
    const stage = { width: 1000, height: 800 };
    const shown = (over: Partial<StageInput>) =>
      computeLayout(input(over))
        .cards.filter((c) => !outsideStage(c.rect, stage))
        .map((c) => c.id);
    const sessions = many(12);
    // 800 px of rail hold four whole cards of 176 px and part of a fifth.
    expect(shown({ sessions })).toEqual(['s0', 's1', 's2', 's3', 's4', 's5']);
    const scrolled = shown({ sessions, railScroll: 3 * 176 });
    expect(scrolled[0]).toBe('s0');
    expect(scrolled).toContain('s4');
    expect(scrolled).not.toContain('s1');
    expect(shown({ sessions, viewMode: 'tile' })).toHaveLength(12);
    // Edges: touching the stage's edge from outside is outside; one pixel in is shown.
    for (const [rect, out] of [
      [{ left: 0, top: 800, width: 10, height: 10 }, true],
      [{ left: 0, top: -10, width: 10, height: 10 }, true],
      [{ left: 1000, top: 0, width: 10, height: 10 }, true],
      [{ left: -10, top: 0, width: 10, height: 10 }, true],
      [{ left: 0, top: 799, width: 10, height: 10 }, false],
      [{ left: -9, top: -9, width: 10, height: 10 }, false],
    ] as const)
      expect(outsideStage(rect, stage), JSON.stringify(rect)).toBe(out);
  });
});
