import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The command layer as the back end answers it; events are delivered by the test.
const ipc = vi.hoisted(() => ({
  onboarded: true,
  calls: [] as string[],
  listeners: new Map<string, (p: unknown) => void>(),
  finish: null as null | ((r: unknown) => void),
}));

vi.mock('../ipc', async (original) => ({
  ...(await original<object>()),
  EVENTS: { memoryProgress: 'memory://progress' },
  memoryOnboarded: async () => (ipc.calls.push('memory_onboarded'), ipc.onboarded),
  memoryRulesApply: async (enable: boolean) => (ipc.calls.push(`memory_rules_apply ${enable}`), enable),
  memoryMarkOnboarded: async () => void ipc.calls.push('memory_mark_onboarded'),
  memoryGenerateInitial: () => {
    ipc.calls.push('memory_generate_initial');
    return new Promise((resolve) => (ipc.finish = resolve));
  },
  subscribe: (event: string, handler: (p: unknown) => void) => {
    ipc.listeners.set(event, handler);
    return () => ipc.listeners.delete(event);
  },
}));

async function mount() {
  vi.resetModules();
  const { MemoryOnboarding } = await import('./MemoryOnboarding');
  const { useFirstRun } = await import('../store');
  render(<MemoryOnboarding />);
  await act(async () => {});
  return useFirstRun;
}

beforeEach(() => {
  ipc.calls = [];
  ipc.listeners.clear();
});
afterEach(cleanup);

describe('memory onboarding', () => {
  it('stays hidden on a hub already set up, without touching the rules', async () => {
    ipc.onboarded = true;
    await mount();
    expect(document.querySelector('.memory-onboarding')).toBeNull();
    expect(ipc.calls).toEqual(['memory_onboarded']);
  });

  it('skipping keeps the rules on and marks the hub set up', async () => {
    ipc.onboarded = false;
    await mount();
    expect(ipc.calls).toEqual(['memory_onboarded', 'memory_rules_apply true']);
    await act(async () => fireEvent.click(screen.getByText('あとで（スキップ）')));
    expect(ipc.calls.at(-1)).toBe('memory_mark_onboarded');
    expect(document.querySelector('.memory-onboarding')).toBeNull();
  });

  it('waits while the welcome screen may still show its setup step, then shows its own welcome', async () => {
    ipc.onboarded = false;
    const firstRun = await mount();
    for (const step of ['checking', 'shown', 'none'] as const) {
      act(() => firstRun.getState().setWelcomeStep(step));
      expect(screen.queryByText('記憶ハブへようこそ') !== null, step).toBe(step === 'none');
    }
  });

  it('before any progress shows the start text, an empty bar and step 1; created 0 adds no count', async () => {
    ipc.onboarded = false;
    await mount();
    await act(async () => fireEvent.click(screen.getByText('今の状態から記憶をつくる')));
    expect(document.querySelector('.memory-onboarding-lead')?.textContent).toBe('司書を起動しています');
    expect(document.querySelectorAll('.memory-onboarding-bar span.lit')).toHaveLength(0);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('0');
    expect(document.querySelector('.memory-onboarding-step')?.textContent).toBe('0:00 · ステップ 1/4');
    act(() => ipc.listeners.get('memory://progress')?.({ phase: 2, phase_label: 'プロジェクトの状況を把握中', detail: '', created: 0, elapsed_ms: 5 }));
    expect(document.querySelector('.memory-onboarding-step')?.textContent).toBe('0:00 · ステップ 2/4');
    expect(document.querySelector('.memory-onboarding-detail')).toBeNull();
    await act(async () => ipc.finish?.({ answer: 'x', session_id: '', is_error: true, needs_session: false }));
    expect(document.querySelector('.memory-onboarding h2')?.textContent).toBe('途中で終了しました');
    expect(document.querySelector('.memory-onboarding-result')?.textContent).toBe('初期記憶づくりでエラーが出ました。あとで「きく」から作れます。');
    expect(ipc.listeners.size).toBe(0);
  });
});
