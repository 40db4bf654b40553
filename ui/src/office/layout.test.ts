// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { computeLayout, departmentLabels, fitAll, fitZone, placeAbsent, ringCentres, zoomAt, type LayoutInput, type Zone } from './layout';

/// Sessions given as [id, cwd, parent?]; roots are those without a parent.
function input(rows: Array<[string, string, string?]>, extra: Partial<LayoutInput> = {}): LayoutInput {
  const children = new Map<string, string[]>();
  for (const [id, , parent] of rows) if (parent) children.set(parent, [...(children.get(parent) ?? []), id]);
  return {
    rootIds: rows.filter((r) => !r[2]).map((r) => r[0]),
    children,
    cwdOf: new Map(rows.map((r) => [r[0], r[1]])),
    masterId: null,
    ...extra,
  };
}

const at = (l: ReturnType<typeof computeLayout>, id: string) => l.cards.find((c) => c.id === id)!;

describe('department grid and team trees', () => {
  it('puts five roots in 3 columns and 2 rows without re-centring the short row', () => {
    const l = computeLayout(input(['a', 'b', 'c', 'd', 'e'].map((id) => [id, '/w/p'] as [string, string])));
    expect(l.cards.map((c) => [c.id, c.x, c.y])).toEqual([
      ['a', -380, -230],
      ['b', 0, -230],
      ['c', 380, -230],
      ['d', -380, 230],
      ['e', 0, 230],
    ]);
  });

  it('spreads children 260 apart under the parent and caps depth at 2', () => {
    const l = computeLayout(
      input([
        ['p', '/w'],
        ['c1', '/w', 'p'],
        ['c2', '/w', 'p'],
        ['c3', '/w', 'p'],
        ['g', '/w', 'c2'],
        ['gg', '/w', 'g'],
      ]),
    );
    const p = at(l, 'p');
    expect([at(l, 'c1').x - p.x, at(l, 'c2').x - p.x, at(l, 'c3').x - p.x]).toEqual([-260, 0, 260]);
    expect(at(l, 'c2').y - p.y).toBe(250);
    expect(l.cards.map((c) => [c.id, c.depth, c.parentId])).toEqual([
      ['p', 0, null],
      ['c1', 1, 'p'],
      ['c2', 1, 'p'],
      ['g', 2, 'c2'],
      ['gg', 2, 'g'],
      ['c3', 1, 'p'],
    ]);
  });

  it('places a session reachable twice, or in a cycle, only once', () => {
    const children = new Map([
      ['a', ['x']],
      ['b', ['x', 'y']],
      ['y', ['b']],
    ]);
    const cwdOf = new Map(['a', 'b', 'x', 'y'].map((id) => [id, '/w']));
    const l = computeLayout({ rootIds: ['a', 'b'], children, cwdOf, masterId: null });
    expect(l.cards.map((c) => c.id).sort()).toEqual(['a', 'b', 'x', 'y']);
    // y keeps its slot beside the skipped x under b.
    expect(at(l, 'y').x - at(l, 'b').x).toBe(130);
  });
});

describe('blocks around the master and in a grid', () => {
  it('puts two departments upper left and upper right of the master', () => {
    const l = computeLayout(
      input(
        [
          ['m', '/h/korvane/master'],
          ['a', '/w/a'],
          ['b', '/w/b'],
        ],
        { masterId: 'm' },
      ),
    );
    expect([at(l, 'm').x, at(l, 'm').y]).toEqual([0, 0]);
    expect(at(l, 'a').x).toBeLessThan(0);
    expect(at(l, 'a').y).toBeLessThan(0);
    expect(at(l, 'b').x).toBeGreaterThan(0);
    expect(at(l, 'b').y).toBeCloseTo(at(l, 'a').y);
  });

  it('puts nine departments on a circle starting at the top, clockwise', () => {
    const rows: Array<[string, string]> = [['m', '/k/master']];
    for (let i = 0; i < 9; i++) rows.push([`d${i}`, `/w/d${i}`]);
    const l = computeLayout(input(rows, { masterId: 'm' }));
    const first = at(l, 'd0');
    expect(first.x).toBeCloseTo(0);
    expect(first.y).toBeLessThan(0);
    expect(at(l, 'd1').x).toBeGreaterThan(0);
    const radii = rows.slice(1).map(([id]) => Math.hypot(at(l, id).x, at(l, id).y));
    for (const r of radii) expect(r).toBeCloseTo(radii[0]!);
  });

  it('keeps neighbouring ring blocks apart by the gap', () => {
    const [s0, s1] = ringCentres(200, [200, 200]) as [{ x: number; y: number }, { x: number; y: number }];
    expect(Math.hypot(s0.x - s1.x, s0.y - s1.y)).toBeGreaterThanOrEqual(2 * 200 + 120 - 1e-9);
    expect(ringCentres(200, [200])[0]!.x).toBeCloseTo(-Math.SQRT1_2 * 520);
  });

  it('lays five departments without a master in 3 columns and 2 rows', () => {
    const l = computeLayout(input(['a', 'b', 'c', 'd', 'e'].map((id) => [id, `/w/${id}`] as [string, string])));
    const ys = [...new Set(l.cards.map((c) => c.y))];
    expect(ys).toHaveLength(2);
    expect(l.cards.filter((c) => c.y === ys[0])).toHaveLength(3);
    // cell width = 260 + 120
    expect(at(l, 'b').x - at(l, 'a').x).toBe(380);
  });
});

describe('absent cards, regrouping, drag offsets and zones', () => {
  it('lays seven absent cards in rows of 4 and 3, the second row centred', () => {
    const box = { x0: -130, y0: -150, x1: 130, y1: 150 };
    const cards = placeAbsent('/w', ['1', '2', '3', '4', '5', '6', '7'], box);
    expect(cards.slice(0, 4).map((c) => c.x)).toEqual([-267, -89, 89, 267]);
    expect(cards.slice(4).map((c) => c.x)).toEqual([-178, 0, 178]);
    expect(cards[0]!.y).toBe(150 + 46 + 62);
    expect(cards[4]!.y).toBe(150 + 46 + 62 + 146);
  });

  it('moves a child that works in another folder into its own block and zone', () => {
    const l = computeLayout(
      input([
        ['p', '/w/a'],
        ['c', '/w/b', 'p'],
      ]),
    );
    expect(l.zones.map((z) => z.label)).toEqual(['a', 'b']);
    const [za, zb] = l.zones as [Zone, Zone];
    const apart = za.x + za.w <= zb.x || zb.x + zb.w <= za.x || za.y + za.h <= zb.y || zb.y + zb.h <= za.y;
    expect(apart).toBe(true);
  });

  it('applies drag offsets to positions and zones', () => {
    const base = computeLayout(input([['a', '/w']]));
    const moved = computeLayout(input([['a', '/w']], { offsets: new Map([['a', { dx: 40, dy: -10 }]]) }));
    expect([at(moved, 'a').x, at(moved, 'a').y]).toEqual([at(base, 'a').x + 40, at(base, 'a').y - 10]);
    expect(moved.zones[0]!.x).toBe(base.zones[0]!.x + 40);
  });

  it('grows the zone by 30 around cards and absent cards', () => {
    const l = computeLayout(input([['a', '/w']], { absent: new Map([['/w', ['old']]]) }));
    const z = l.zones[0]!;
    expect(z.w).toBe(260 + 60);
    expect(z.h).toBe(300 + 46 + 124 + 60);
    expect(l.absent).toHaveLength(1);
  });
});

describe('department labels', () => {
  it.each([
    [
      ['/x/a/app', '/x/b/app'],
      ['a/app', 'b/app'],
    ],
    [['/x/a/app'], ['app']],
    [
      ['/x/a/app/', '/y/tool'],
      ['app', 'tool'],
    ],
    [['/'], ['/']],
  ])('%j → %j', (folders, labels) => {
    const m = departmentLabels(folders);
    expect(folders.map((f) => m.get(f))).toEqual(labels);
  });
});

describe('fitting and zoom', () => {
  const zone: Zone = { cwd: '/w', label: 'w', x: -160, y: -180, w: 320, h: 360 };

  it('never zooms in beyond 1 for everything, 1.25 for a department, nor out below 0.35', () => {
    expect(fitAll([zone], 4000, 4000, false).scale).toBe(1);
    expect(fitZone(zone, 4000, 4000, false).scale).toBe(1.25);
    const huge = { ...zone, w: 100000, h: 100000 };
    expect(fitAll([huge], 900, 600, true).scale).toBe(0.35);
    expect(fitZone(huge, 900, 600, true).scale).toBe(0.35);
  });

  it('resets with no zone or a stage of zero size', () => {
    expect(fitAll([], 900, 600, true)).toEqual({ tx: 0, ty: 0, scale: 1 });
    expect(fitAll([zone], 0, 600, true)).toEqual({ tx: 0, ty: 0, scale: 1 });
  });

  it('uses the full height when the guide is hidden', () => {
    const tall = { ...zone, h: 1000 };
    const shown = fitAll([tall], 2000, 700, true);
    const hidden = fitAll([tall], 2000, 700, false);
    expect(shown.scale).toBeCloseTo((700 - 72) / 1096);
    expect(hidden.scale).toBeCloseTo(700 / 1096);
    expect(shown.ty - -shown.scale * 320).toBeCloseTo(-36);
    expect(hidden.ty).toBeCloseTo(-hidden.scale * 320);
  });

  it('keeps the point under the pointer when zooming, and stops at the clamp', () => {
    const v = { tx: 10, ty: -20, scale: 1 };
    const z = zoomAt(v, 2, 700, 100, 900, 600);
    const before: [number, number] = [(700 - 450 - v.tx) / v.scale, (100 - 300 - v.ty) / v.scale];
    const after: [number, number] = [(700 - 450 - z.tx) / z.scale, (100 - 300 - z.ty) / z.scale];
    expect(after[0]).toBeCloseTo(before[0]);
    expect(after[1]).toBeCloseTo(before[1]);
    const top = { tx: 0, ty: 0, scale: 2.5 };
    expect(zoomAt(top, 1.5, 0, 0, 900, 600)).toBe(top);
  });
});
