// Reading and writing the files a plugin's agent shares with the interface. Both sides replace
// whole files; the rules here keep a file caught mid-write, or one that cannot be read, from
// being taken for an empty one and written over.

/// A workspace file as read: its text, absent ("not found", the only case that counts as an
/// empty file), or unreadable for another reason (too large, not UTF-8, no permission), which
/// must leave the file alone.
export type FileRead = { kind: 'text'; text: string } | { kind: 'missing' } | { kind: 'failed'; error: string };

const NOT_FOUND = /\(os error 2\)\s*$/;

export function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export async function readWorkspaceFile(read: (path: string) => Promise<string>, path: string): Promise<FileRead> {
  try {
    return { kind: 'text', text: await read(path) };
  } catch (err) {
    const error = messageOf(err);
    return NOT_FOUND.test(error) ? { kind: 'missing' } : { kind: 'failed', error };
  }
}

/// What a poll of a JSON file leaves: a new value, no value (the file cannot be read), or the
/// last good value (the text does not parse, as a half-written file does not).
export function nextJsonValue<T>(last: T | null, read: FileRead, accept: (v: unknown) => v is T): T | null {
  if (read.kind !== 'text') return null;
  try {
    const v: unknown = JSON.parse(read.text);
    return accept(v) ? v : last;
  } catch {
    return last;
  }
}

export interface PluginState {
  view?: unknown;
  updated_at?: unknown;
  report?: unknown;
  error?: unknown;
}

export const isStateObject = (v: unknown): v is PluginState => typeof v === 'object' && v !== null && !Array.isArray(v);

/// Reads a JSON workspace file, retrying briefly while the text does not parse (the agent may be
/// halfway through writing it). Fails with a message on anything but a clean read or "not found".
export async function readJsonForUpdate(
  read: (path: string) => Promise<string>,
  path: string,
  sleep: (ms: number) => Promise<void>,
  tries = 4,
): Promise<{ kind: 'value'; value: unknown } | { kind: 'missing' }> {
  for (let i = 0; ; i++) {
    const r = await readWorkspaceFile(read, path);
    if (r.kind === 'missing') return r;
    if (r.kind === 'failed') throw new Error(`${path}: ${r.error}`);
    try {
      return { kind: 'value', value: JSON.parse(r.text) };
    } catch {
      if (i + 1 >= tries) throw new Error(`${path}: invalid JSON`);
      await sleep(150);
    }
  }
}

/// Every JSON file the interface writes into a workspace: two-space indent and one newline.
export const workspaceJson = (value: unknown) => `${JSON.stringify(value, null, 2)}\n`;

export const MEMORY_HEADING =
  '# 記憶 (このプラグインの覚え書き)\n\nユーザーの依頼・操作を時系列で残します。Claude は取得/応答時にここを読み、\n好みやルールとして反映してください。不要な行は人が消して構いません。\n\n';

/// memory.md after one more entry; null when the entry is blank.
export function memoryWithNote(existing: string, entry: string, stamp: string): string | null {
  const text = entry.trim();
  if (!text) return null;
  const head = existing.trim() === '' ? MEMORY_HEADING : `${existing.replace(/\s+$/, '')}\n`;
  return `${head}- ${stamp} ${text}\n`;
}

export interface NoteDeps {
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
  now(): Date;
}

/// Adds one line to a workspace's memory.md. A memory.md that exists but cannot be read is not
/// rewritten: the entry is dropped with a warning rather than the notebook lost.
export async function addMemoryNote(d: NoteDeps, folder: string, entry: string): Promise<boolean> {
  const path = `${folder.replace(/\/+$/, '')}/memory.md`;
  const r = await readWorkspaceFile(d.read, path);
  if (r.kind === 'failed') {
    console.warn('[plugin] memory.md left alone:', r.error);
    return false;
  }
  const next = memoryWithNote(r.kind === 'text' ? r.text : '', entry, d.now().toLocaleString());
  if (next === null) return false;
  try {
    await d.write(path, next);
    return true;
  } catch (err) {
    console.warn('[plugin] memory.md write failed:', err);
    return false;
  }
}

export interface PageEntry {
  id: string;
  label: string;
  file: string;
  type?: 'wysiwyg' | 'note' | 'viewer' | 'audio' | 'html';
}

export function isPageList(v: unknown): v is PageEntry[] {
  const isPage = (p: unknown): p is Record<string, unknown> => typeof p === 'object' && p !== null;
  return Array.isArray(v) && v.every((p) => isPage(p) && typeof p.id === 'string' && typeof p.label === 'string' && typeof p.file === 'string');
}

/// The 32-bit string hash (h = h * 31 + code unit, wrapping) the workspace ids are made from.
export function stringHash32(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

/// The "p" + |stringHash32(name)| + count id of a new page, made unique against the ids there:
/// after a deletion the count repeats, and a repeated id would share another page's file.
export function newPageId(name: string, existing: readonly string[]): string {
  const base = `p${Math.abs(stringHash32(name))}${existing.length}`;
  const taken = new Set(existing);
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}-${n}`)) return `${base}-${n}`;
}
