// What a file in the tree looks like and where a click on it goes; the git view's path tree.
import { uriComponent, type GitStatusFile } from '../ipc';

const ICONS: Array<[string[], string]> = [
  [['ts', 'tsx', 'js', 'jsx', 'mjs', 'cjs'], '🟦'],
  [['rs'], '🦀'],
  [['py'], '🐍'],
  [['go'], '🟢'],
  [['json', 'toml', 'yaml', 'yml'], '⚙️'],
  [['md', 'markdown'], '📝'],
  [['css', 'scss', 'less', 'html', 'htm'], '🎨'],
  [['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp', 'bmp', 'ico', 'avif'], '🖼️'],
  [['pdf'], '📄'],
  [['mp4', 'mov', 'webm', 'm4v'], '🎬'],
  [['mp3', 'wav', 'm4a', 'ogg'], '🎵'],
];

export function fileIcon(name: string): string {
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  return ICONS.find(([exts]) => exts.includes(ext))?.[1] ?? '📄';
}

const MEDIA = ['png', 'jpg', 'jpeg', 'gif', 'svg', 'webp', 'bmp', 'ico', 'avif', 'pdf', 'mp4', 'mov', 'webm', 'm4v', 'mp3', 'wav', 'm4a', 'ogg'];
const BLOCKED = ['zip', 'tar', 'gz', 'bz2', 'xz', '7z', 'rar', 'exe', 'dll', 'so', 'dylib', 'class', 'jar', 'wasm'];

export type FileRoute = 'markdown' | 'preview' | 'blocked' | 'editor';

export function routeOf(name: string): FileRoute {
  const lower = name.toLowerCase();
  const endsIn = (exts: string[]) => exts.some((e) => lower.endsWith(`.${e}`));
  if (endsIn(['md', 'markdown'])) return 'markdown';
  if (endsIn(MEDIA)) return 'preview';
  if (endsIn(BLOCKED)) return 'blocked';
  return 'editor';
}

/// The shell's address of a local file, each path segment percent-encoded.
export function previewUrl(path: string): string {
  return `korvane-file://localhost${path.split('/').map(uriComponent).join('/')}`;
}

export const joinPath = (dir: string, name: string) => (dir.endsWith('/') ? `${dir}${name}` : `${dir}/${name}`);

export interface GitDir {
  name: string;
  dirs: GitDir[];
  files: GitStatusFile[];
}

/// The changed paths as folders and files, folders in the order first met.
export function gitTree(files: GitStatusFile[]): GitDir {
  const root: GitDir = { name: '', dirs: [], files: [] };
  for (const f of files) {
    const parts = f.path.split('/').filter((p) => p.length > 0);
    let at = root;
    for (const part of parts.slice(0, -1)) {
      let next = at.dirs.find((d) => d.name === part);
      if (!next) {
        next = { name: part, dirs: [], files: [] };
        at.dirs.push(next);
      }
      at = next;
    }
    at.files.push(f);
  }
  return root;
}

export function filesBelow(d: GitDir): GitStatusFile[] {
  return [...d.files, ...d.dirs.flatMap(filesBelow)];
}

export const lastPart = (path: string) =>
  path
    .split('/')
    .filter((p) => p.length > 0)
    .at(-1) ?? path;

export function statusLetter(f: GitStatusFile): string {
  if (f.untracked) return '?';
  return f.staged ? f.x : f.y;
}
