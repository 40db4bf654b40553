import { describe, expect, it } from 'vitest';
import type { HistorySession, SessionStatus } from '../ipc';
import type { SessionRecord } from '../store';
import { absentCards, officeState, previewText, shownSessions, step, transitionName } from './model';
import { parseOfficeProgress, readOfficeProgress } from './useOfficeData';
import { sessionRecord } from '../common/sessionFixture';

const rec = (id: string, cwd: string, extra: Partial<SessionRecord> = {}): SessionRecord => sessionRecord(id, { cwd, ...extra });

describe('office state', () => {
  it.each<[SessionStatus, string | undefined, string]>([
    ['running', 'done', 'resting'],
    ['running', 'blocked', 'awaiting-input'],
    ['starting', 'implementing', 'working'],
    ['running', undefined, 'working'],
    ['awaiting-approval', 'done', 'awaiting-approval'],
    ['awaiting-input', undefined, 'awaiting-input'],
    ['exited', 'implementing', 'resting'],
    ['error', undefined, 'resting'],
  ])('%s with phase %s is %s', (status, phase, want) => {
    expect(officeState(status, phase === undefined ? undefined : { phase })).toBe(want);
  });
});

describe('shown sessions', () => {
  it('shows roots and team children, keeps panes with a parent id only as team children, finds the master', () => {
    const sessions = [
      rec('a', '/w/app'),
      rec('shell', '/w/app', { parentId: 'a' }),
      rec('kid', '/w/app'),
      rec('m', '/h/korvane/master/'),
      rec('pane', '/w/app', { parentId: 'a' }),
    ];
    const { shown, roots, children, masterId } = shownSessions(sessions, { kid: 'a', pane: 'kid' });
    expect(roots.map((r) => r.id)).toEqual(['a', 'm']);
    expect(shown.map((r) => r.id)).toEqual(['a', 'kid', 'm', 'pane']);
    expect([...children]).toEqual([
      ['a', ['kid']],
      ['kid', ['pane']],
    ]);
    expect(masterId).toBe('m');
  });
});

describe('absent cards', () => {
  const past = (id: string, cwd: string, startedAt: number): HistorySession => ({
    cwd,
    agent: 'claude',
    sessionId: id,
    startedAt,
    updatedMs: startedAt,
    preview: null,
    label: null,
  });

  it('drops present sessions and ones started within 30 s of a present one, keeps department folders', () => {
    const present = [rec('live', '/w/app', { createdAt: 100_000 })];
    const list = [past('live', '/w/app', 1), past('near', '/w/app', 129_000), past('far', '/w/app', 131_000), past('x', '/w/other', 5)];
    const { cards, overflow } = absentCards(list, present, ['/w/app']);
    expect(cards.get('/w/app')?.map((p) => p.sessionId)).toEqual(['far']);
    expect(cards.has('/w/other')).toBe(false);
    expect(overflow.size).toBe(0);
  });

  it('shows six of eight and counts the rest as overflow', () => {
    const list = Array.from({ length: 8 }, (_, i) => past(`p${i}`, '/w/app', 10_000_000 - i));
    const { cards, overflow } = absentCards(list, [], ['/w/app']);
    expect(cards.get('/w/app')?.map((p) => p.sessionId)).toEqual(['p0', 'p1', 'p2', 'p3', 'p4', 'p5']);
    expect(overflow.get('/w/app')).toBe(2);
  });
});

describe('keyboard steps and texts', () => {
  it('steps cyclically, +1 from outside the list giving the first', () => {
    expect(step(['a', 'b', 'c'], 'c', 1)).toBe('a');
    expect(step(['a', 'b', 'c'], 'a', -1)).toBe('c');
    expect(step(['a', 'b', 'c'], null, 1)).toBe('a');
    expect(step(['a', 'b', 'c'], 'zz', -1)).toBe('b');
    expect(step([], null, 1)).toBeUndefined();
  });

  it('collapses and cuts the preview to 48 characters, counting emoji as one', () => {
    expect(previewText('  a\n\n  b\t c ')).toBe('a b c');
    expect(previewText('')).toBe('(履歴)');
    expect(previewText(null)).toBe('(履歴)');
    const long = '😀'.repeat(60);
    expect([...previewText(long)]).toHaveLength(48);
    expect(previewText(long).endsWith('…')).toBe(true);
    expect(previewText('x'.repeat(48))).toBe('x'.repeat(48));
  });

  it('names view transitions with only letters, digits, _ and -', () => {
    expect(transitionName('ab_1-2.x/y z')).toBe('office-session-ab_1-2-x-y-z');
  });
});

describe('progress files', () => {
  it.each([
    [
      '{"phase":"done","activity":"ok","updated_at":"2026-01-02T03:04:05Z"}',
      { phase: 'done', activity: 'ok', updatedAtMs: Date.parse('2026-01-02T03:04:05Z') },
    ],
    ['{"phase":"blocked","updated_at":1700000000}', { phase: 'blocked', updatedAtMs: 1_700_000_000_000 }],
    ['{"phase":3,"updated_at":"soon"}', {}],
    ['{"phase":"done"', null],
    ['[1,2]', null],
    ['null', null],
  ])('%s', (text, want) => {
    expect(parseOfficeProgress(text)).toEqual(want);
  });

  it('reads the shared file only for a session alone in its folder', async () => {
    const files: Record<string, string> = {
      '/w/app/.korvane/status.json': '{"phase":"done"}',
      '/w/solo/.korvane/status.json': '{"phase":"blocked"}',
      '/w/app/.korvane/status-b.json': '{"phase":"testing"}',
    };
    const reads: string[] = [];
    const read = async (p: string) => {
      reads.push(p);
      const t = files[p];
      if (t === undefined) throw new Error('No such file');
      return t;
    };
    const out = await readOfficeProgress(
      [
        { id: 'a', cwd: '/w/app' },
        { id: 'b', cwd: '/w/app' },
        { id: 's', cwd: '/w/solo' },
      ],
      read,
    );
    expect(out).toEqual({ b: { phase: 'testing' }, s: { phase: 'blocked' } });
    expect(reads).not.toContain('/w/app/.korvane/status.json');
  });
});
