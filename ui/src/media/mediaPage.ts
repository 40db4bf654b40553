// The media page's folder: listing its images and storing dropped images and PDF pages in it.
import { baseName, fileName, isImageName, lastNumber, pdfPageName } from '../common/mediaNames';
import type { MediaItem } from '../store';

export interface MediaFiles {
  readDirFiles(dir: string): Promise<string[]>;
  readImageDataUrl(path: string): Promise<string>;
  readFileDataUrl(path: string): Promise<{ name: string; mime: string; dataUrl: string }>;
  readPdfPages(path: string): Promise<string[]>;
  writePluginFileB64(path: string, data: string): Promise<void>;
}

export const mediaFolder = (cwd: string, pageId: string) => `${cwd.replace(/\/+$/, '')}/media/${pageId}`;

/// The folder's images, read one after another; an image that fails is left out, a folder that
/// cannot be listed gives none.
export async function listMedia(fs: MediaFiles, dir: string): Promise<MediaItem[]> {
  const paths = await fs.readDirFiles(dir).catch(() => [] as string[]);
  const items: MediaItem[] = [];
  for (const p of paths) {
    if (!isImageName(p)) continue;
    try {
      items.push({ name: baseName(p) || 'image', src: await fs.readImageDataUrl(p) });
    } catch {
      // Left out.
    }
  }
  return items;
}

/// Stores dropped files in order, numbered after the highest number in the folder; a file that
/// cannot be read or written is skipped.
export async function importMedia(fs: MediaFiles, dir: string, dropped: readonly string[]): Promise<void> {
  let n = lastNumber(await fs.readDirFiles(dir).catch(() => [] as string[]));
  for (const path of dropped) {
    try {
      if (/\.pdf$/i.test(path)) {
        const pages = await fs.readPdfPages(path);
        for (let k = 0; k < pages.length; k++) {
          n += 1;
          await fs.writePluginFileB64(`${dir}/${pdfPageName(n, path, k + 1)}`, pages[k]!);
        }
      } else {
        const f = await fs.readFileDataUrl(path);
        n += 1;
        await fs.writePluginFileB64(`${dir}/${fileName(n, f.name, f.mime)}`, f.dataUrl);
      }
    } catch (err) {
      console.warn('[viewer] skip', path, err);
    }
  }
}
