import { describe, expect, it } from 'vitest';
import type { DirEntry } from '../ipc';
import {
  buildExport,
  createCustom,
  exportPlugin,
  freeId,
  importPlugin,
  parseImportFile,
  slugifyPluginName,
  userPluginFiles,
  type UserPluginDeps,
} from './userPlugins';

describe('plugin ids from names', () => {
  it.each([
    ['My Tool!', 'my-tool'],
    ['  天気ダッシュボード ', '天気ダッシュボード'],
    ['a__b  c', 'a-b-c'],
    ['Ünïcode 42', 'ünïcode-42'],
    ['x'.repeat(39) + ' yz', 'x'.repeat(39) + '-'],
  ])('%j gives %j', (name, id) => expect(slugifyPluginName(name)).toBe(id));

  it('gives a numbered id when nothing is left', () => {
    expect(slugifyPluginName('!!!', () => 0.1234567)).toBe('plugin-123456');
    expect(slugifyPluginName('', () => 0.999999999)).toBe('plugin-999999');
  });

  it('cuts at 40 characters, never inside one', () => {
    // Cut in UTF-16 units, this would end in half of a surrogate pair.
    const id = slugifyPluginName('a' + '𝒜'.repeat(50));
    expect(id).toBe('a' + '𝒜'.repeat(39));
    expect(/[\uD800-\uDFFF]$/u.test(id)).toBe(false);
  });
});

describe('importing an export file', () => {
  const file = (v: unknown) => JSON.stringify(v);
  it.each([
    ['{not json', 'JSON として読めませんでした'],
    [file([]), 'korvane プラグインのファイルではありません'],
    [file({ format: 'other@1', files: {} }), 'korvane プラグインのファイルではありません'],
    [file({ format: 'korvane-plugin@1' }), 'korvane プラグインのファイルではありません'],
    [file({ format: 'korvane-plugin@1', files: null }), 'korvane プラグインのファイルではありません'],
    [file({ format: 'korvane-plugin@1', files: 'x' }), 'korvane プラグインのファイルではありません'],
    [file({ format: 'korvane-plugin@1', files: 3 }), 'korvane プラグインのファイルではありません'],
    [file({ format: 'korvane-plugin@1', files: [] }), 'korvane プラグインのファイルではありません'],
  ])('refuses %s', (text, message) => expect(() => parseImportFile(text)).toThrow(message));

  it('keeps only plain top-level names with text values, from any version', () => {
    const parsed = parseImportFile(
      file({
        format: 'korvane-plugin@7',
        slug: 'tool',
        files: {
          'meta.json': '{}',
          'page-a.html': '<p>',
          'CLAUDE.md': '# x',
          '.claude/settings.json': '{"permissions":{}}',
          '.mcp.json': '{}',
          '.env': 'X=1',
          'a/b.txt': 'x',
          '/etc/passwd': 'x',
          '..': 'x',
          'x..y': 'x',
          'a\\b': 'x',
          'n.json': 5,
        },
      }),
    );
    expect(Object.keys(parsed.files).sort()).toEqual(['CLAUDE.md', 'meta.json', 'page-a.html']);
  });

  it.each([
    [{ label: '  Weather  ', slug: 'w' }, 'w', 'Weather'],
    [{ label: '   ', slug: 'w' }, 'w', 'w'],
    [{ label: 3 }, null, 'プラグイン'],
  ])('labels %j', (extra, slug, label) => {
    const parsed = parseImportFile(file({ format: 'korvane-plugin@1', files: {}, ...extra }));
    expect([parsed.slug, parsed.label]).toEqual([slug, label]);
  });

  it('takes the next free id, counting built-in ids as taken', () => {
    expect(freeId('tool', new Set())).toBe('tool');
    expect(freeId('tool', new Set(['tool', 'tool-2']))).toBe('tool-3');
    expect(freeId('notes', new Set())).toBe('notes-2');
    expect(freeId('plain', new Set())).toBe('plain-2');
  });
});

/// A folder in memory behind the same calls the live functions make.
function fakeDisk(folders: Record<string, Record<string, string>>) {
  const written: Array<[string, string]> = [];
  const ensured: Array<{ id: string; templates: Record<string, string>; data: Record<string, string> }> = [];
  const dialogs = { open: null as string | null, save: null as string | null, proposed: [] as string[] };
  const read = (path: string) => {
    const m = /^\/p\/([^/]+)\/(.+)$/.exec(path);
    return m ? folders[m[1]!]?.[m[2]!] : undefined;
  };
  let refreshes = 0;
  const d: UserPluginDeps = {
    async ensureWorkspace(id, templates, data) {
      ensured.push({ id, templates, data });
      const f = (folders[id] ??= {});
      Object.assign(f, templates);
      for (const [k, v] of Object.entries(data)) if (!(k in f)) f[k] = v;
      return `/p/${id}`;
    },
    workspacePath: async (id) => `/p/${id}/`,
    listInstalled: async () => Object.keys(folders),
    async readDir(path): Promise<DirEntry[]> {
      const id = /^\/p\/([^/]+)$/.exec(path)![1]!;
      return [{ name: 'sub', isDir: true }, ...Object.keys(folders[id] ?? {}).map((name) => ({ name, isDir: false }))];
    },
    async readText(path) {
      const text = path === '/in.json' ? importText : read(path);
      if (text === undefined) throw new Error('open: No such file or directory (os error 2)');
      if (text === 'TOO BIG') throw new Error('file too large: 4194305 bytes');
      return text;
    },
    writeText: async (path, text) => void written.push([path, text]),
    openFile: async () => dialogs.open,
    saveFile: async (proposed) => (dialogs.proposed.push(proposed), dialogs.save),
    refresh: async () => void refreshes++,
    now: () => new Date(Date.UTC(2026, 11, 16, 7, 5, 9, 42)),
  };
  let importText = '';
  return { d, written, ensured, dialogs, folders, setImport: (t: string) => void (importText = t), refreshes: () => refreshes };
}

describe('create, export and import', () => {
  it('creates with data files only, so an existing plugin keeps its files', async () => {
    const disk = fakeDisk({ 'my-tool': { 'meta.json': '{"label":"old"}' } });
    expect(await createCustom('My Tool!', disk.d)).toBe('my-tool');
    expect(disk.ensured[0]!.templates).toEqual({});
    expect(disk.folders['my-tool']!['meta.json']).toBe('{"label":"old"}');
    expect(disk.folders['my-tool']!['pages.json']).toBe('[\n  {\n    "id": "main",\n    "label": "ホーム",\n    "file": "artifact.html"\n  }\n]\n');
    expect(disk.refreshes()).toBe(1);
  });

  it('exports the definition alone or with data, top-level files only', async () => {
    const disk = fakeDisk({ tool: userPluginFiles('Tool'), bare: { 'artifact.html': '<p>' } });
    disk.folders.tool!['.hidden'] = 'x';
    disk.folders.tool!['page-x.html'] = '<b>';
    const plain = await buildExport('tool', false, disk.d);
    expect(Object.keys(plain.files).sort()).toEqual([
      'CLAUDE.md',
      'README.md',
      'artifact.html',
      'label_rules.json',
      'meta.json',
      'page-x.html',
      'pages.json',
      'settings.json',
      'summary_rules.json',
    ]);
    expect(plain).toMatchObject({ format: 'korvane-plugin@1', slug: 'tool', label: 'Tool', includeData: false, exportedAt: '2026-12-16T07:05:09.042Z' });
    const full = await buildExport('tool', true, disk.d);
    expect(Object.keys(full.files)).toEqual(expect.arrayContaining(['memory.md', 'state.json', 'assistant.json', 'chats.json']));
    expect(full.files).not.toHaveProperty('.hidden');
    expect((await buildExport('bare', false, disk.d)).label).toBe('bare');
  });

  it('writes the export where the user chose, and nothing when cancelled or a file fails', async () => {
    const disk = fakeDisk({ tool: { 'meta.json': '{"label":"T"}' }, big: { 'artifact.html': 'TOO BIG' } });
    expect(await exportPlugin('tool', false, disk.d)).toBe(false);
    disk.dialogs.save = '/out/tool.korvane.json';
    expect(await exportPlugin('tool', false, disk.d)).toBe(true);
    expect(disk.dialogs.proposed).toEqual(['tool.korvane.json', 'tool.korvane.json']);
    const [[path, text]] = disk.written as [[string, string]];
    expect(path).toBe('/out/tool.korvane.json');
    expect(text.endsWith('}\n')).toBe(true);
    expect(JSON.parse(text).files).toEqual({ 'meta.json': '{"label":"T"}' });
    await expect(exportPlugin('big', false, disk.d)).rejects.toThrow('file too large: 4194305 bytes');
    expect(disk.written).toHaveLength(1);
  });

  it('imports the same file as base, base-2 and base-3 with defaults for what it lacks', async () => {
    const disk = fakeDisk({ notes: {} });
    expect(await importPlugin(disk.d)).toBeNull();
    disk.dialogs.open = '/in.json';
    disk.setImport(
      JSON.stringify({ format: 'korvane-plugin@1', slug: 'Weather Board', label: 'Weather', files: { 'page-a.html': 'A', '.claude/settings.json': '{}' } }),
    );
    const ids = [];
    for (let i = 0; i < 3; i++) ids.push((await importPlugin(disk.d))!.slug);
    expect(ids).toEqual(['weather-board', 'weather-board-2', 'weather-board-3']);
    const first = disk.ensured[0]!;
    expect(first.templates).toEqual({ 'page-a.html': 'A' });
    expect(JSON.parse(first.data['meta.json']!)).toEqual({ label: 'Weather', icon: '🧩' });
    // A file named like a built-in plugin gets an id of its own.
    disk.setImport(JSON.stringify({ format: 'korvane-plugin@1', slug: 'notes', files: {} }));
    expect(await importPlugin(disk.d)).toEqual({ slug: 'notes-2', label: 'notes' });
  });
});
