import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const files = new Map<string, string>();
vi.mock('../ipc', async () => ({
  ...(await import('../common/dragEventsMock')).dragEventsIpc,
  readDirFiles: async (dir: string) => [...files.keys()].filter((p) => p.startsWith(dir + '/')).sort(),
  readImageDataUrl: async (p: string) => files.get(p) ?? Promise.reject(new Error('gone')),
  readFileDataUrl: async (p: string) => ({ name: p.slice(p.lastIndexOf('/') + 1), mime: 'image/png', size: 1, dataUrl: 'data:image/png;base64,AA==' }),
  readPdfPages: async () => [],
  writePluginFileB64: async (p: string, d: string) => void files.set(p, d),
  pluginDeleteFile: async () => undefined,
}));
const { dragHandlers: handlers } = await import('../common/dragEventsMock');
const { MediaPage } = await import('./MediaPage');

afterEach(cleanup);

describe('media page', () => {
  it('imports every drop onto it, the empty page and the gallery alike', async () => {
    render(<MediaPage cwd="/w" pageId="p" />);
    const page = document.querySelector('.media-page')!;
    page.getBoundingClientRect = () => ({ left: 0, top: 0, width: 500, height: 400, right: 500, bottom: 400, x: 0, y: 0, toJSON: () => ({}) });
    const now = vi.spyOn(performance, 'now');
    const drop = async (at: number, path: string) => {
      now.mockReturnValue(at);
      await act(async () => handlers.get('window://drag-drop')!({ paths: [path], position: { x: 100, y: 100 } }));
      await act(async () => {
        for (let i = 0; i < 20; i++) await Promise.resolve();
      });
    };
    await drop(10_000, '/d/a.png');
    expect(document.querySelector('.media-count')?.textContent).toBe('1 / 1');
    await drop(20_000, '/d/b.png');
    expect([...files.keys()]).toEqual(['/w/media/p/001_a.png', '/w/media/p/002_b.png']);
    expect(document.querySelector('.media-count')?.textContent).toBe('1 / 2');
    now.mockRestore();
  });
});
