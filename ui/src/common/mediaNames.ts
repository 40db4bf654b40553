// How the media page names the files it stores: a three-digit sequence number, "_", and a name
// made from the source.

const IMAGE = /\.(png|jpe?g|gif|webp|bmp|svg)$/i;

export const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
export const isImageName = (name: string) => IMAGE.test(name);
export const VIDEO_NAME = /\.(webm|mp4|m4v|mov|ogv)$/i;
export const AUDIO_NAME = /\.(mp3|ogg|oga|opus|wav|m4a|flac|aac)$/i;
/// Files the media viewer shows or plays.
export const isMediaName = (name: string) => IMAGE.test(name) || VIDEO_NAME.test(name) || AUDIO_NAME.test(name);

/// The number the next stored file follows: the highest sequence number among the names, or
/// the count of files when that is higher. A count alone would hand out a number still in use
/// once an earlier file was deleted, and the write would replace that file.
export function lastNumber(names: readonly string[]): number {
  let high = 0;
  for (const n of names) {
    const m = /^(\d{3,})_/.exec(baseName(n));
    if (m) high = Math.max(high, Number(m[1]));
  }
  return Math.max(high, names.length);
}

const seq = (n: number) => String(n).padStart(3, '0');

export function pdfPageName(n: number, path: string, page: number): string {
  const base = baseName(path).replace(/\.pdf$/i, '') || 'doc';
  return `${seq(n)}_${base}_p${String(page).padStart(2, '0')}.png`;
}

export function fileName(n: number, name: string, mime: string): string {
  const clean = (name || 'image').replace(/[^A-Za-z0-9_.-]/g, '_');
  if (/\.[A-Za-z0-9_]+$/.test(clean)) return `${seq(n)}_${clean}`;
  const sub = mime.split('/')[1]?.split(/[;+]/)[0] || 'png';
  return `${seq(n)}_${clean}.${sub === 'jpeg' ? 'jpg' : sub}`;
}
