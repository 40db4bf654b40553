import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { SessionRecord } from '../store';
import { teamColor } from '../store';
import { AgentChoiceDialog, parentSummary, sameTeamRole, teamRoleOf, validSelection } from './teams';
import { dropTarget } from './stayDrag';
import { sessionRecord } from '../common/sessionFixture';

const rec = (id: string, status: SessionRecord['status'], extra: Partial<SessionRecord> = {}) => sessionRecord(id, { status, ...extra });

afterEach(cleanup);

describe('teams', () => {
  it('summarises all children of a parent', () => {
    const kids = (statuses: SessionRecord['status'][]) => [rec('p', 'running'), ...statuses.map((s, i) => rec(`k${i}`, s))];
    const teamOf = { k0: 'p', k1: 'p', k2: 'p' };
    expect(parentSummary('p', kids(['running', 'starting', 'awaiting-input']), teamOf)).toBe('子3 · 作業中2 / 待ち1');
    expect(parentSummary('p', kids(['running', 'running', 'awaiting-approval']), teamOf)).toBe('子3 · 作業中2 / 承認待ち1');
    expect(parentSummary('p', kids(['exited', 'error', 'exited']), teamOf)).toBe('子3 · 終了3');
    expect(parentSummary('k0', kids(['running']), teamOf)).toBeNull();
  });

  it('marks parents, children and sessions that are both', () => {
    const recs = [rec('p', 'running'), rec('c', 'running'), rec('g', 'running'), rec('sh', 'running', { parentId: 'p' }), rec('lone', 'running')];
    const byId = new Map(recs.map((r) => [r.id, r]));
    const teamOf = { c: 'p', g: 'c', sh: 'p', lone: 'gone', p: 'p' };
    expect(teamRoleOf('p', teamOf, byId)).toEqual({ parent: true, child: false, accent: teamColor('p') });
    expect(teamRoleOf('c', teamOf, byId)).toEqual({ parent: true, child: true, accent: teamColor('c') });
    expect(teamRoleOf('g', teamOf, byId)).toEqual({ parent: false, child: true, accent: teamColor('c') });
    // A shell pane is never a team member; a parent that is gone makes no team.
    expect(teamRoleOf('sh', teamOf, byId)).toBeNull();
    expect(teamRoleOf('lone', teamOf, byId)).toBeNull();
  });

  it('tells team marks apart by value', () => {
    const role = { parent: true, child: false, accent: teamColor('p') };
    expect(sameTeamRole(null, null)).toBe(true);
    expect(sameTeamRole({ ...role }, role)).toBe(true);
    for (const other of [null, { ...role, parent: false }, { ...role, child: true }, { ...role, accent: teamColor('q') }]) {
      expect(sameTeamRole(other, role)).toBe(false);
      expect(sameTeamRole(role, other)).toBe(false);
    }
  });

  it('counts the selection that can still join a team, in click order', () => {
    const sessions = [rec('a', 'running'), rec('b', 'exited'), rec('c', 'awaiting-input'), rec('sh', 'running', { parentId: 'a' })];
    expect(validSelection(['c', 'b', 'gone', 'sh', 'a'], sessions).map((r) => r.id)).toEqual(['c', 'a']);
    expect(validSelection(['b'], sessions)).toEqual([]);
  });

  it('drops a dragged stay before the first thumbnail whose middle is below the pointer', () => {
    const slots = [
      { id: 'c', top: 400, bottom: 560 },
      { id: 'a', top: 0, bottom: 160 },
      { id: 'b', top: 200, bottom: 360 },
    ];
    expect(dropTarget(slots, 50)).toBe('a');
    expect(dropTarget(slots, 100)).toBe('b');
    expect(dropTarget(slots, 300)).toBe('c');
    expect(dropTarget(slots, 900)).toBeNull();
  });
});

describe('agent choice', () => {
  it('switches with the arrows, picks with Enter after closing, and closes with Escape', () => {
    const order: string[] = [];
    const onPick = vi.fn((a: string) => order.push(`pick ${a}`));
    const onClose = vi.fn(() => order.push('close'));
    render(<AgentChoiceDialog title="どちらで複製しますか？" initial="claude" confirmHint="Enter で複製" onPick={onPick} onClose={onClose} />);
    expect(screen.getByText('Enter で複製')).toBeTruthy();
    expect(screen.getByText('Claude').closest('button')?.getAttribute('aria-pressed')).toBe('true');
    const seenByOthers = vi.fn();
    window.addEventListener('keydown', seenByOthers);
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    expect(screen.getByText('Codex').closest('button')?.getAttribute('aria-pressed')).toBe('true');
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(order).toEqual(['close', 'pick codex']);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(seenByOthers).not.toHaveBeenCalled();
    window.removeEventListener('keydown', seenByOthers);
  });
});
