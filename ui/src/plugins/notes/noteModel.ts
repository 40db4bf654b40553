// The notes plugin's data: note links, the file of a page, the 24-hour history of a page, fonts
// and themes per note, and the Markdown cheat sheet.
import { safeAddress } from '../../common/addresses';
import { readWorkspaceFile } from '../workspaceFiles';

export const NOTE_LINK_PREFIX = 'korvane://note/';

export const noteLink = (tabId: string) => `${NOTE_LINK_PREFIX}${tabId}`;

/// The tab id of a note link; null for any other address.
export function tabIdOfLink(url: string): string | null {
  if (!url.startsWith(NOTE_LINK_PREFIX)) return null;
  const id = url.slice(NOTE_LINK_PREFIX.length);
  return id || null;
}

/// Addresses a note preview keeps: its own note links and the Markdown viewer's schemes.
export const previewUrl = (url: string) => (tabIdOfLink(url) !== null ? url : safeAddress(url));

/// A page id as a file name: never a path of its own. Ids come from pages.json, which the agent writes.
export function isSafePageId(id: string): boolean {
  return id !== '' && id !== '.' && !id.includes('/') && !id.includes('\\') && !id.includes('..') && !id.includes('\0');
}

/// The note file of a page inside the workspace, or null when the page's id or file would lead
/// out of it (an absolute path, a ".." segment).
export function noteFilePath(folder: string, pageId: string, file: string): string | null {
  if (!isSafePageId(pageId)) return null;
  const rel = file || `notes/${pageId}.md`;
  if (rel.startsWith('/') || rel.includes('\\') || rel.includes('\0')) return null;
  const parts = rel.split('/');
  if (parts.some((p) => p === '..' || p === '.' || p === '')) return null;
  return `${folder}/${rel}`;
}

export const historyPath = (folder: string, pageId: string) => (isSafePageId(pageId) ? `${folder}/.history/${pageId}.jsonl` : null);

export const HISTORY_SPAN_MS = 86_400_000;

export interface HistoryEntry {
  at: string;
  md: string;
}

function entryOf(line: string): HistoryEntry | null {
  try {
    const v: unknown = JSON.parse(line);
    if (typeof v !== 'object' || v === null) return null;
    const { at, md } = v as Record<string, unknown>;
    return typeof at === 'string' && typeof md === 'string' ? { at, md } : null;
  } catch {
    return null;
  }
}

/// The entries of a history file that parse and are at most 24 hours old, oldest first.
export function recentEntries(text: string, now: number): HistoryEntry[] {
  const out: HistoryEntry[] = [];
  for (const line of text.split('\n')) {
    if (!line.trim()) continue;
    const e = entryOf(line);
    if (!e) continue;
    const t = Date.parse(e.at);
    if (Number.isNaN(t) || now - t > HISTORY_SPAN_MS) continue;
    out.push(e);
  }
  return out;
}

/// The most a history file may hold: files are read and written up to 4 MiB, so a history that
/// grew past it could neither take another version nor be listed.
export const HISTORY_MAX_BYTES = 4 * 1024 * 1024 - 64 * 1024;

/// The length of `s` in UTF-8 bytes, as the back end counts the note's offsets.
export const utf8Length = (s: string) => {
  let n = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c < 0xdc00) {
      n += 4;
      i += 1;
    } else n += 3;
  }
  return n;
};

/// The history file after recording `md`; null when the newest kept entry already holds it, or
/// when the version alone is larger than a history may be. The oldest versions give way until
/// the file fits.
export function historyWith(text: string, md: string, now: number): string | null {
  const kept = recentEntries(text, now);
  if (kept.length && kept[kept.length - 1]!.md === md) return null;
  kept.push({ at: new Date(now).toISOString(), md });
  const lines = kept.map((e) => `${JSON.stringify(e)}\n`);
  let bytes = lines.reduce((sum, l) => sum + utf8Length(l), 0);
  let first = 0;
  while (bytes > HISTORY_MAX_BYTES && first < lines.length - 1) bytes -= utf8Length(lines[first++]!);
  if (bytes > HISTORY_MAX_BYTES) return null;
  return lines.slice(first).join('');
}

export interface NoteFs {
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
  createDir(path: string): Promise<void>;
  now(): number;
}

export async function recordHistory(fs: NoteFs, folder: string, pageId: string, md: string): Promise<void> {
  const path = historyPath(folder, pageId);
  if (!path) return;
  const r = await readWorkspaceFile(fs.read, path);
  // A history that is there but cannot be read is left as it is, never started over.
  if (r.kind === 'failed') {
    console.warn('[note] history not read, this version is not recorded:', r.error);
    return;
  }
  const next = historyWith(r.kind === 'text' ? r.text : '', md, fs.now());
  if (next === null) return;
  try {
    await fs.createDir(`${folder}/.history`);
    await fs.write(path, next);
  } catch (err) {
    console.warn('[note] history write failed', err);
  }
}

/// The versions of the last 24 hours, newest first; any failure gives none.
export async function listHistory(fs: NoteFs, folder: string, pageId: string): Promise<HistoryEntry[]> {
  const path = historyPath(folder, pageId);
  if (!path) return [];
  try {
    return recentEntries(await fs.read(path), fs.now()).reverse();
  } catch {
    return [];
  }
}

/// The first 60 characters of a version with white-space runs made one blank; "(空)" when empty.
export function historyPreview(md: string): string {
  const flat = md.replace(/\s+/g, ' ').trim();
  return flat ? [...flat].slice(0, 60).join('') : '(空)';
}

export interface NoteFont {
  id: string;
  label: string;
  family: string;
}

export const NOTE_FONTS: NoteFont[] = [
  { id: 'sans', label: 'ゴシック', family: 'system-ui, -apple-system, "Hiragino Kaku Gothic ProN", "Hiragino Sans", Meiryo, sans-serif' },
  { id: 'serif', label: '明朝', family: '"Hiragino Mincho ProN", "YuMincho", "Yu Mincho", serif' },
  { id: 'rounded', label: '丸ゴシック', family: '"Hiragino Maru Gothic ProN", "Hiragino Maru Gothic Pro", system-ui, sans-serif' },
  { id: 'mono', label: '等幅', family: 'ui-monospace, SFMono-Regular, Menlo, "Courier New", monospace' },
];

export const fontOf = (id: string) => NOTE_FONTS.find((f) => f.id === id) ?? NOTE_FONTS[0]!;

export type NoteTheme = 'dark' | 'light';

const prefKey = (folder: string, pageId: string, what: 'font' | 'theme') => `korvane:note:${folder}:${pageId}:${what}`;

export function readNotePrefs(storage: Pick<Storage, 'getItem'>, folder: string, pageId: string): { font: string; theme: NoteTheme } {
  try {
    const font = storage.getItem(prefKey(folder, pageId, 'font')) ?? 'sans';
    const theme = storage.getItem(prefKey(folder, pageId, 'theme')) === 'light' ? 'light' : 'dark';
    return { font: fontOf(font).id, theme };
  } catch {
    return { font: 'sans', theme: 'dark' };
  }
}

export function writeNotePref(storage: Pick<Storage, 'setItem'>, folder: string, pageId: string, what: 'font' | 'theme', value: string): void {
  try {
    storage.setItem(prefKey(folder, pageId, what), value);
  } catch {
    // Preferences are a convenience; the defaults stand in.
  }
}

export const CHEAT_SHEET: Array<{ label: string; sample: string }> = [
  { label: '見出し', sample: '# 見出し1\n## 見出し2\n### 見出し3' },
  { label: '強調', sample: '**太字** *斜体* ~~打ち消し~~' },
  { label: '箇条書き', sample: '- 項目1\n- 項目2\n  - ネスト' },
  { label: '番号リスト', sample: '1. 一つ目\n2. 二つ目' },
  { label: 'チェックボックス', sample: '- [ ] 未完了\n- [x] 完了' },
  { label: 'リンク', sample: '[表示文字](https://example.com)' },
  { label: '画像', sample: '![代替文字](https://example.com/image.png)' },
  { label: '引用', sample: '> 引用文\n> 続き' },
  { label: 'インラインコード', sample: '`code`' },
  { label: 'コードブロック', sample: "```js\nconsole.log('hi')\n```" },
  { label: '区切り線', sample: '---' },
  { label: '表', sample: '| 列A | 列B |\n|---|---|\n| 1 | 2 |' },
  { label: 'ノート内リンク', sample: '[別ノート](korvane://note/<id>)' },
];

/// The file name a toolbar shows: the last path segment, "ノート" when none.
export function noteFileName(file: string): string {
  const name = file.slice(file.lastIndexOf('/') + 1);
  return name || 'ノート';
}

/// `askAssistantAbout`: shrink a focused page so the dock shows, quote the text, open the dock.
export function askAssistantAbout(text: string, target: EventTarget = window): void {
  target.dispatchEvent(new CustomEvent('korvane:tab-defocus'));
  const t = text.trim();
  if (t) target.dispatchEvent(new CustomEvent('korvane:assistant-prefill', { detail: { text: t } }));
  target.dispatchEvent(new CustomEvent('korvane:open-assistant'));
}
