import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MemoryTree } from './model';

const answers = vi.hoisted(() => ({ next: '' }));
const tree: MemoryTree = {
  global: {
    key: 'global',
    label: '共有 (global)',
    path: '/h/.claude/dev-memory',
    entries: [{ name: 'alpha', description: 'd', type_: 'note', tag: '', links: [], path: '/h/.claude/dev-memory/alpha.md', updated_ms: 1 }],
    last_ms: 1,
  },
  projects: [],
  total: 1,
  project_count: 0,
};

vi.mock('../ipc', () => ({
  memoryHubScan: async () => tree,
  memoryHubRead: async () => '---\nname: alpha\n---\nbody',
  memoryHubBuild: async () => '',
  memoryHubTabRead: async () => '',
  memoryHubTabWrite: async () => '',
  memoryHubTabDelete: async () => undefined,
  memoryRulesRead: async () => '',
  memoryRulesWrite: async () => undefined,
  memoryRulesStatus: async () => false,
  memoryRulesApply: async (e: boolean) => e,
  memoryAsk: async () => ({ answer: answers.next, session_id: 's', is_error: false, needs_session: false }),
}));
vi.mock('../sessions', () => ({ sessionOps: { startSession: async () => null, closeSession: async () => undefined } }));

const { MemoryHubDialog } = await import('./MemoryHubDialog');

afterEach(cleanup);

async function open() {
  const onClose = vi.fn();
  render(<MemoryHubDialog onClose={onClose} />);
  await act(async () => {});
  return onClose;
}

describe('memory hub dialog', () => {
  it('Escape first clears the selection, then closes', async () => {
    const onClose = await open();
    await act(async () => fireEvent.click(screen.getByText('alpha')));
    expect(document.querySelector('.memory-body')?.textContent).toBe('body');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(document.querySelector('.memory-detail')?.textContent).toBe('記憶を選ぶと中身がここに出ます');
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    [600, false],
    [601, true],
  ])('an answer of %i characters is clamped: %s', async (length, clamped) => {
    answers.next = 'あ'.repeat(length);
    await open();
    await act(async () => fireEvent.click(screen.getByText('きく')));
    fireEvent.change(screen.getByPlaceholderText('記憶について聞く / 依頼する… (Ctrl+Enter で送信)'), { target: { value: 'q' } });
    await act(async () => fireEvent.click(screen.getByText('送る')));
    const shown = document.querySelector('.memory-answer-text')?.textContent ?? '';
    expect([...shown].length).toBe(clamped ? 600 : length);
    expect(screen.queryByText('続きを読む') !== null).toBe(clamped);
    if (clamped) {
      fireEvent.click(screen.getByText('続きを読む'));
      expect([...(document.querySelector('.memory-answer-text')?.textContent ?? '')].length).toBe(601);
      expect(screen.getByText('畳む')).toBeTruthy();
    }
  });
});
