// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { importMedia, listMedia, type MediaFiles } from './mediaPage';

function folder(initial: string[], broken: string[] = []) {
  const files = new Map(initial.map((p) => [p, `data:image/png;base64,${p}`]));
  const fs: MediaFiles = {
    readDirFiles: async () => [...files.keys()].sort(),
    readImageDataUrl: async (p) => {
      if (broken.includes(p)) throw new Error('bad');
      return files.get(p)!;
    },
    readFileDataUrl: async (p) => {
      if (broken.includes(p)) throw new Error('open: No such file or directory (os error 2)');
      return { name: p.slice(p.lastIndexOf('/') + 1), mime: 'image/png', dataUrl: `data:${p}` };
    },
    readPdfPages: async () => ['data:p1', 'data:p2'],
    writePluginFileB64: async (p, d) => void files.set(p, d),
  };
  return { fs, files };
}

describe('media page folder', () => {
  it('numbers new files after a deleted one without replacing a file', async () => {
    const { fs, files } = folder(['/w/media/p/001_a.png', '/w/media/p/003_c.png'], ['/d/gone.png']);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await importMedia(fs, '/w/media/p', ['/d/new shot.png', '/d/gone.png', '/d/Doc.pdf']);
    expect([...files.keys()].sort()).toEqual([
      '/w/media/p/001_a.png',
      '/w/media/p/003_c.png',
      '/w/media/p/004_new_shot.png',
      '/w/media/p/005_Doc_p01.png',
      '/w/media/p/006_Doc_p02.png',
    ]);
    expect(files.get('/w/media/p/003_c.png')).toBe('data:image/png;base64,/w/media/p/003_c.png');
  });

  it('lists images only, leaving out the unreadable ones', async () => {
    const { fs } = folder(['/m/001_a.png', '/m/002_b.PDF', '/m/003_c.JPG', '/m/notes.txt', '/m/004_d.gif'], ['/m/004_d.gif']);
    expect((await listMedia(fs, '/m')).map((i) => i.name)).toEqual(['001_a.png', '003_c.JPG']);
  });
});
