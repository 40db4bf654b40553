// Plugins the user makes: the files a new one starts with, its id, and the ".korvane.json" file
// it is written to and read back from.
import { dialogOpen, dialogSave, pluginEnsureWorkspace, pluginListInstalled, pluginWorkspacePath, readDir, readTextFile, writeTextFile } from '../ipc';
import type { DirEntry } from '../ipc';
import { usePluginInstalls } from '../store';
import { isBuiltinPlugin, pluginDisplayName, type WorkspaceFiles } from './catalog';
import template from './files/user/CLAUDE.md?raw';
import placeholder from './files/user/artifact.html?raw';

export const EXPORT_FORMAT = 'korvane-plugin@1';
const ID_LIMIT = 40;

/// Files that hold what a plugin collected rather than what it is; left out of a plain export.
export const DATA_FILES: ReadonlySet<string> = new Set([
  'memory.md',
  'assistant.json',
  'chats.json',
  'summaries.json',
  'comments.json',
  'suggest.json',
  'bodies.json',
  'state.json',
]);

const json = (v: unknown) => `${JSON.stringify(v, null, 2)}\n`;

export function userPluginTemplate(name: string): string {
  return template.split('__NAME__').join(name);
}

/// The files of a new user-made plugin, all written only where missing.
export function userPluginFiles(name: string): WorkspaceFiles {
  const empty = '{}\n';
  return {
    'CLAUDE.md': userPluginTemplate(name),
    'README.md': `# ${name} (korvane ユーザー作成プラグイン)\n\n~/korvane/plugins/ 配下。Claude Code が中身を構築します。\n`,
    'meta.json': json({ label: name, icon: '🧩' }),
    'settings.json': empty,
    'state.json': json({ view: 'report', updated_at: null, report: {} }),
    'artifact.html': placeholder,
    'pages.json': json([{ id: 'main', label: 'ホーム', file: 'artifact.html' }]),
    'memory.md': '',
    'assistant.json': '[]\n',
    'chats.json': empty,
    'summaries.json': empty,
    'label_rules.json': empty,
    'summary_rules.json': empty,
    'comments.json': empty,
    'suggest.json': empty,
  };
}

/// Letters and digits of any script survive; every other run becomes one "-". The length is
/// counted in code points, so a cut never splits a character in two.
export function slugifyPluginName(name: string, random: () => number = Math.random): string {
  const base = name
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, '-')
    .replace(/^-+|-+$/g, '');
  const id = Array.from(base).slice(0, ID_LIMIT).join('');
  return id || `plugin-${Math.floor(random() * 1_000_000)}`;
}

/// The name a user-made plugin goes by: meta.json's label when it is a text that is not blank.
export function userPluginName(id: string, metaText: string | null): string {
  if (metaText !== null) {
    try {
      const meta: unknown = JSON.parse(metaText);
      const label = meta && typeof meta === 'object' ? (meta as { label?: unknown }).label : undefined;
      if (typeof label === 'string' && label.trim() !== '') return label;
    } catch {
      // an unreadable meta.json names nothing
    }
  }
  return pluginDisplayName(id);
}

export interface PluginExportFile {
  format: string;
  slug: string;
  label: string;
  includeData: boolean;
  exportedAt: string;
  files: Record<string, string>;
}

/// Only plain names at the top of the folder, as an export writes them. Anything else could
/// land in a place the agent acts on at its next start (".claude/settings.json", ".mcp.json").
export function isPlainFileName(name: string): boolean {
  return name !== '' && !name.startsWith('.') && !name.includes('/') && !name.includes('\\') && !name.includes('..') && !name.includes('\0');
}

export function exportLabel(id: string, files: Record<string, string>): string {
  const text = files['meta.json'];
  if (text === undefined) return id;
  try {
    const meta: unknown = JSON.parse(text);
    const label = meta && typeof meta === 'object' ? (meta as { label?: unknown }).label : undefined;
    return typeof label === 'string' && label !== '' ? label : id;
  } catch {
    return id;
  }
}

/// The names of a folder listing that an export carries, in listing order.
export function exportedNames(entries: readonly DirEntry[], includeData: boolean): string[] {
  return entries.filter((e) => !e.isDir && !e.name.startsWith('.') && (includeData || !DATA_FILES.has(e.name))).map((e) => e.name);
}

export interface ParsedImport {
  slug: string | null;
  label: string;
  files: Record<string, string>;
}

export function parseImportFile(text: string): ParsedImport {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw new Error('JSON として読めませんでした');
  }
  const rec = doc as Record<string, unknown> | null;
  const files = rec?.files;
  if (
    !rec ||
    typeof rec !== 'object' ||
    Array.isArray(rec) ||
    typeof rec.format !== 'string' ||
    !rec.format.startsWith('korvane-plugin@') ||
    !files ||
    typeof files !== 'object' ||
    Array.isArray(files)
  ) {
    throw new Error('korvane プラグインのファイルではありません');
  }
  const slug = typeof rec.slug === 'string' && rec.slug !== '' ? rec.slug : null;
  const label = typeof rec.label === 'string' && rec.label.trim() !== '' ? rec.label.trim() : (slug ?? 'プラグイン');
  const kept: Record<string, string> = {};
  for (const [name, value] of Object.entries(files as Record<string, unknown>)) {
    if (typeof value === 'string' && isPlainFileName(name)) kept[name] = value;
  }
  return { slug, label, files: kept };
}

/// base, base-2, base-3, … : the first that is neither installed nor a built-in id.
export function freeId(base: string, installed: ReadonlySet<string>): string {
  const taken = (id: string) => installed.has(id) || isBuiltinPlugin(id);
  if (!taken(base)) return base;
  let n = 2;
  while (taken(`${base}-${n}`)) n++;
  return `${base}-${n}`;
}

export interface UserPluginDeps {
  ensureWorkspace(id: string, templates: WorkspaceFiles, data: WorkspaceFiles): Promise<string>;
  workspacePath(id: string): Promise<string>;
  listInstalled(): Promise<string[]>;
  readDir(path: string): Promise<DirEntry[]>;
  readText(path: string): Promise<string>;
  writeText(path: string, text: string): Promise<void>;
  openFile(): Promise<string | null>;
  saveFile(proposed: string): Promise<string | null>;
  refresh(): Promise<void>;
  now(): Date;
}

const FILTERS = [{ name: 'korvane plugin', extensions: ['json'] }];
const single = (v: string | string[] | null) => (Array.isArray(v) ? (v[0] ?? null) : v);

export const liveUserPluginDeps: UserPluginDeps = {
  ensureWorkspace: pluginEnsureWorkspace,
  workspacePath: pluginWorkspacePath,
  listInstalled: pluginListInstalled,
  readDir,
  readText: readTextFile,
  writeText: writeTextFile,
  openFile: async () => single(await dialogOpen({ multiple: false, directory: false, filters: FILTERS })),
  saveFile: (proposed) => dialogSave({ defaultPath: proposed, filters: FILTERS }),
  refresh: () => usePluginInstalls.getState().refresh(),
  now: () => new Date(),
};

export async function createCustom(name: string, d: UserPluginDeps = liveUserPluginDeps): Promise<string> {
  const id = slugifyPluginName(name);
  await d.ensureWorkspace(id, {}, userPluginFiles(name));
  await d.refresh();
  return id;
}

export async function buildExport(id: string, includeData: boolean, d: UserPluginDeps): Promise<PluginExportFile> {
  const folder = (await d.workspacePath(id)).replace(/\/+$/, '');
  const files: Record<string, string> = {};
  for (const name of exportedNames(await d.readDir(folder), includeData)) {
    files[name] = await d.readText(`${folder}/${name}`);
  }
  return { format: EXPORT_FORMAT, slug: id, label: exportLabel(id, files), includeData, exportedAt: d.now().toISOString(), files };
}

/// True when written, false when the user cancelled the save dialog.
export async function exportPlugin(id: string, includeData: boolean, d: UserPluginDeps = liveUserPluginDeps): Promise<boolean> {
  const record = await buildExport(id, includeData, d);
  const target = await d.saveFile(`${id}.korvane.json`);
  if (!target) return false;
  await d.writeText(target, json(record));
  return true;
}

/// The new plugin's id and label, or null when the user cancelled the open dialog.
export async function importPlugin(d: UserPluginDeps = liveUserPluginDeps): Promise<{ slug: string; label: string } | null> {
  const source = await d.openFile();
  if (!source) return null;
  const parsed = parseImportFile(await d.readText(source));
  const installed = new Set(await d.listInstalled());
  const id = freeId(slugifyPluginName(parsed.slug ?? parsed.label), installed);
  await d.ensureWorkspace(id, parsed.files, userPluginFiles(parsed.label));
  return { slug: id, label: parsed.label };
}

export async function importCustom(d: UserPluginDeps = liveUserPluginDeps): Promise<{ slug: string; label: string } | null> {
  const result = await importPlugin(d);
  if (result) await d.refresh();
  return result;
}
