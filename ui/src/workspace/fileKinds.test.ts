// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { fileIcon, filesBelow, gitTree, previewUrl, routeOf, statusLetter } from './fileKinds';

const file = (path: string, extra: Partial<{ x: string; y: string; staged: boolean; untracked: boolean }> = {}) => ({
  path,
  x: ' ',
  y: 'M',
  staged: false,
  untracked: false,
  ...extra,
});

describe('files in the tree', () => {
  it('routes by name regardless of case, the first match deciding', () => {
    const cases: Array<[string, string]> = [
      ['README.MD', 'markdown'],
      ['notes.markdown', 'markdown'],
      ['Photo.JPEG', 'preview'],
      ['talk.PDF', 'preview'],
      ['clip.m4v', 'preview'],
      ['backup.tar.gz', 'blocked'],
      ['lib.so', 'blocked'],
      ['Makefile', 'editor'],
      ['md', 'editor'],
      ['x.md.zip', 'blocked'],
      ['x.zip.md', 'markdown'],
    ];
    for (const [name, route] of cases) expect([name, routeOf(name)]).toEqual([name, route]);
  });

  it('picks icons by lower-cased extension', () => {
    expect(['a.TSX', 'b.rs', 'c.yml', 'd.SVG', 'e.mov', 'f.ogg', 'Makefile', 'g.pdf'].map(fileIcon)).toEqual(['🟦', '🦀', '⚙️', '🖼️', '🎬', '🎵', '📄', '📄']);
  });

  it('percent-encodes each path segment of the preview address', () => {
    expect(previewUrl('/home/u/my dir/a#b?c/ü.png')).toBe('korvane-file://localhost/home/u/my%20dir/a%23b%3Fc/%C3%BC.png');
  });
});

describe('the git view tree', () => {
  it('builds folders in the order first met, files in list order', () => {
    const tree = gitTree([file('b/x.ts'), file('top.txt'), file('a/y.ts'), file('b/c/z.ts'), file('b/w.ts'), file('//odd//p')]);
    expect(tree.files.map((f) => f.path)).toEqual(['top.txt']);
    expect(tree.dirs.map((d) => d.name)).toEqual(['b', 'a', 'odd']);
    const b = tree.dirs[0]!;
    expect(b.files.map((f) => f.path)).toEqual(['b/x.ts', 'b/w.ts']);
    expect(filesBelow(b).map((f) => f.path)).toEqual(['b/x.ts', 'b/w.ts', 'b/c/z.ts']);
  });

  it('shows ? for untracked, the index letter when staged, else the work-tree letter', () => {
    expect(
      [file('a', { x: '?', y: '?', untracked: true }), file('b', { x: 'M', y: 'M', staged: true }), file('c', { x: ' ', y: 'D' })].map(statusLetter),
    ).toEqual(['?', 'M', 'D']);
  });
});
