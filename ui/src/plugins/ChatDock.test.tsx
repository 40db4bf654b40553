import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const files: Record<string, string> = {};
vi.mock('../ipc', () => ({
  readTextFile: async (p: string) => {
    const f = files[p];
    if (f === undefined) throw new Error(`${p}: No such file or directory (os error 2)`);
    return f;
  },
  writeTextFile: async (p: string, t: string) => void (files[p] = t),
  listenEvent: async () => () => undefined,
  sessionCreate: async () => ({ id: 'h' }),
  sessionList: async () => [],
  sessionKill: async () => undefined,
  EVENTS: { sessionState: 'session://state' },
}));
vi.mock('./promptTyper', () => ({ typePrompt: async () => true }));

const { AssistantDock, quotedPrefill } = await import('./ChatDock');
const session = { id: 's1', cwd: '/w' };

afterEach(cleanup);

describe('reply prefill', () => {
  it.each([
    ['one line', '  前回の件  ', '> 前回の件\n\n'],
    ['two lines', '一行目\r\n二行目', '> 一行目\n> 二行目\n\n'],
    ['blank', ' \n ', null],
  ])('%s', (_n, text, draft) => expect(quotedPrefill(text)).toBe(draft));
});

describe('the assistant dock', () => {
  it('shows what it can of files of the wrong shape instead of breaking the view', async () => {
    files['/w/assistant.json'] = JSON.stringify([
      null,
      5,
      { role: 'user', text: { x: 1 } },
      { role: 'assistant', text: 'ok' },
      { role: 'user', text: 'まだ?' },
    ]);
    files['/w/threads.json'] = JSON.stringify({
      active: { title: 7, link: { itemId: 'm1', label: { no: 1 }, status: 3 } },
      archive: [null, { id: 't1', title: 'old', messages: 'x', at: 'never' }],
    });
    const { container } = render(<AssistantDock session={session} open close={() => undefined} />);
    await waitFor(() => expect(container.querySelectorAll('.plugin-dock-msg')).toHaveLength(4));
    expect([...container.querySelectorAll('.plugin-dock-msg')].map((b) => b.textContent)).toEqual(['', 'ok', 'まだ?', ' 応答を待っています…']);
    expect(container.querySelector('.plugin-dock-title')?.textContent).toBe('🕘 新しいチャット ▾');
    expect(container.querySelector('.plugin-dock-link')).not.toBeNull();
  });

  it('quotes a prefilled text into the reply field and focuses it', async () => {
    files['/w/assistant.json'] = '[]';
    const { container } = render(<AssistantDock session={session} open close={() => undefined} />);
    act(() => {
      window.dispatchEvent(new CustomEvent('korvane:assistant-prefill', { detail: { text: 'a\nb' } }));
    });
    const field = container.querySelector<HTMLTextAreaElement>('.plugin-dock-field')!;
    await waitFor(() => expect(document.activeElement).toBe(field));
    expect([field.value, field.selectionStart]).toEqual(['> a\n> b\n\n', 9]);
    expect(localStorage.getItem('korvane:draft:assistant:s1')).toBe('> a\n> b\n\n');
  });
});
