import { act, cleanup, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../ipc', async () => (await import('./dragEventsMock')).dragEventsIpc);
const { dragHandlers: handlers } = await import('./dragEventsMock');
const { useFileDrop, hits: pointInside } = await import('./fileDrop');

afterEach(cleanup);

function Target({ onDrop, hover }: { onDrop: (p: string[]) => void; hover: (h: boolean) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  hover(useFileDrop(ref, onDrop));
  return <div ref={ref} />;
}

describe('file drop watcher', () => {
  it('reports a drop inside once, within the shared guard, and tracks hovering', async () => {
    const drops: string[][] = [];
    const hovering: boolean[] = [];
    render(<Target onDrop={(p) => drops.push(p)} hover={(h) => hovering.push(h)} />);
    await act(async () => undefined);
    const el = document.querySelector('div > div')!;
    el.getBoundingClientRect = () => ({ left: 10, top: 10, width: 100, height: 50, right: 110, bottom: 60, x: 10, y: 10, toJSON: () => ({}) });
    const send = (kind: string, p: unknown) => act(() => handlers.get(`window://drag-${kind}`)!(p));
    send('over', { paths: [], position: { x: 110, y: 60 } });
    expect(hovering.at(-1)).toBe(true);
    send('leave', null);
    expect(hovering.at(-1)).toBe(false);
    send('drop', { paths: ['/a.png', 7], position: { x: 500, y: 500 } });
    expect(drops).toEqual([]);
    const now = vi.spyOn(performance, 'now');
    now.mockReturnValue(10_000);
    send('drop', { paths: ['/a.png', 7], position: { x: 20, y: 20 } });
    now.mockReturnValue(10_500);
    send('drop', { paths: ['/b.png'], position: { x: 20, y: 20 } });
    now.mockReturnValue(10_700);
    send('drop', { position: { x: 20, y: 20 } });
    expect(drops).toEqual([['/a.png'], []]);
    now.mockRestore();
  });

  it('tests the point as given and in CSS pixels, edges included, never a zero-size element', () => {
    const r = { left: 10, top: 10, width: 100, height: 50 };
    expect(pointInside(r, 220, 120, 2)).toBe(true);
    expect(pointInside(r, 10, 10, 1)).toBe(true);
    expect(pointInside(r, 111, 30, 1)).toBe(false);
    expect(pointInside({ ...r, width: 0 }, 10, 10, 1)).toBe(false);
  });
});
