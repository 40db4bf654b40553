// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  type MemoryEntry,
  type MemoryTree,
  TABS_KEY,
  defaultPage,
  filterGroups,
  folderCandidates,
  formatElapsed,
  frameDocument,
  guessFolder,
  layoutPeople,
  newTabId,
  readRecentFolders,
  readTabs,
  referencesIn,
  stripFrontMatter,
} from './model';

const entry = (name: string, o: Partial<MemoryEntry> = {}): MemoryEntry => ({
  name,
  description: '',
  type_: 'note',
  tag: '',
  links: [],
  path: `/h/.claude/dev-memory/${name}.md`,
  updated_ms: 0,
  ...o,
});

const tree = (global: MemoryEntry[], projects: Array<{ label: string; path: string; entries: MemoryEntry[] }> = []): MemoryTree => ({
  global: { key: 'global', label: '共有 (global)', path: '/h/.claude/dev-memory', entries: global, last_ms: 0 },
  projects: projects.map((p) => ({ key: p.label, label: p.label, path: p.path, entries: p.entries, last_ms: 0 })),
  total: global.length + projects.reduce((n, p) => n + p.entries.length, 0),
  project_count: projects.length,
});

const storage = (items: Record<string, string>) => ({ getItem: (k: string) => items[k] ?? null });

describe('memory hub model', () => {
  it('search keeps matching entries, or a whole group whose label matches, and drops empty groups', () => {
    const t = tree(
      [entry('alpha', { description: 'Netlify domains' }), entry('beta', { tag: 'Rule' })],
      [{ label: 'myapp', path: '/src/myapp', entries: [entry('gamma')] }],
    );
    const names = (q: string) => filterGroups(t, q).map((g) => g.entries.map((e) => e.name));
    expect(names('')).toEqual([['alpha', 'beta'], ['gamma']]);
    expect(names('  NETLIFY ')).toEqual([['alpha']]);
    expect(names('rule')).toEqual([['beta']]);
    expect(names('MyApp')).toEqual([['gamma']]);
    expect(names('nothing')).toEqual([]);
    expect(filterGroups(null, 'x')).toEqual([]);
  });

  it('strips a leading front matter only', () => {
    expect(stripFrontMatter('---\nname: a\n---\n\n body \n')).toBe('body');
    expect(stripFrontMatter('---\r\nname: a\r\n---body')).toBe('body');
    expect(stripFrontMatter('text\n---\nx\n---\n')).toBe('text\n---\nx\n---');
  });

  it('people graph: persons and their neighbours, later names win, no self edges', () => {
    const t = tree([
      entry('alice', { type_: 'person', links: ['alice', 'proj'] }),
      entry('proj', { links: ['alice', 'dup'] }),
      entry('dup', { path: '/a/dup1.md' }),
      entry('dup', { path: '/a/dup2.md', type_: 'person' }),
      entry('loner', { links: ['other'] }),
      entry('other'),
    ]);
    const g = layoutPeople(filterGroups(t, ''));
    expect(g.nodes.map((n) => n.entry.path)).toEqual(['/h/.claude/dev-memory/alice.md', '/a/dup2.md', '/h/.claude/dev-memory/proj.md']);
    expect(g.edges).toEqual([
      [0, 2],
      [2, 0],
      [2, 1],
    ]);
    expect(g.nodes.map((n) => n.degree)).toEqual([2, 1, 3]);
    // Deterministic: the same input lays out the same.
    expect(layoutPeople(filterGroups(t, ''))).toEqual(g);
    expect(g.nodes.every((n) => Number.isFinite(n.x) && Number.isFinite(n.y))).toBe(true);
    expect(layoutPeople(filterGroups(tree([entry('a', { links: ['b'] }), entry('b')]), ''))).toEqual({ nodes: [], edges: [], viewBox: '0 0 900 640' });
  });

  it('reference chips name memories of four characters or more, at most twelve', () => {
    const many = Array.from({ length: 14 }, (_, i) => entry(`memo${String(i).padStart(2, '0')}`));
    const groups = filterGroups(tree([entry('abc'), entry('abcd'), ...many]), '');
    const answer = 'abc abcd ' + many.map((e) => e.name).join(' ');
    const refs = referencesIn(answer, groups).map((e) => e.name);
    expect(refs).toHaveLength(12);
    expect(refs[0]).toBe('abcd');
    expect(refs).not.toContain('abc');
    expect(referencesIn('ABCD', groups)).toEqual([]);
  });

  it('work-session folder: projects then recent folders, guessed from the task', () => {
    const t = tree(
      [],
      [
        { label: 'shop', path: '/home/me/src/shop', entries: [entry('x')] },
        { label: 'global', path: 'global', entries: [entry('y')] },
      ],
    );
    const recent = readRecentFolders(
      storage({
        'korvane.cwd-history': JSON.stringify([
          { cwd: '/home/me/old', label: 'old', lastUsedAt: 1 },
          { cwd: '/home/me/src/shop', label: 'dup', lastUsedAt: 5 },
          { cwd: '/work/blog-site', lastUsedAt: 3 },
          { nope: true },
        ]),
      }),
    );
    const c = folderCandidates(t, recent);
    expect(c).toEqual([
      { cwd: '/home/me/src/shop', label: 'shop' },
      { cwd: '/work/blog-site', label: 'blog-site' },
      { cwd: '/home/me/old', label: 'old' },
    ]);
    expect(guessFolder('fix the BLOG-SITE header', c)?.cwd).toBe('/work/blog-site');
    expect(guessFolder('tidy the OLD notes', c)?.cwd).toBe('/home/me/old');
    expect(guessFolder('something else', c)?.cwd).toBe('/home/me/src/shop');
    expect(guessFolder('x', [])).toBeNull();
    expect(readRecentFolders(storage({ 'korvane.cwd-history': '{' }))).toEqual([]);
  });

  it('user tabs: only well-formed items are read; ids fit the back end rule', () => {
    expect(readTabs(storage({ [TABS_KEY]: JSON.stringify([{ id: 't_1', name: 'a' }, { id: 2, name: 'b' }, { id: 't_3' }]) }))).toEqual([
      { id: 't_1', name: 'a' },
    ]);
    expect(readTabs(storage({ [TABS_KEY]: '{"id":"x"}' }))).toEqual([]);
    expect(readTabs(storage({ [TABS_KEY]: 'nope' }))).toEqual([]);
    for (let i = 0; i < 20; i++) expect(newTabId()).toMatch(/^t_[0-9a-f]{10}$/);
  });

  it('frame document: the no-network policy comes first and the tree cannot close its script', () => {
    const t = tree([entry('</script><script>alert(1)</script>')]);
    const doc = frameDocument(t, '<p>page</p>');
    expect(doc.startsWith('<meta http-equiv="Content-Security-Policy"')).toBe(true);
    expect(doc).toContain("connect-src 'none'");
    expect(doc).not.toContain('</script><script>alert');
    expect(doc).toContain('\\u003c/script>');
    expect(frameDocument(null, '')).toContain('window.__MEMORY__ = {"total":0,"global":{"entries":[]},"projects":[]};');
    expect(defaultPage('<b>x')).toContain('<h1>&lt;b>x</h1>');
  });

  it('elapsed time reads minutes and two-digit seconds', () => {
    expect([0, 5_999, 65_000, 600_000].map(formatElapsed)).toEqual(['0:00', '0:05', '1:05', '10:00']);
  });
});
