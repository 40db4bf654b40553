// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { fileTitle, previewAddress, resolveRelative, safeAddress } from './markdownLinks';
import { nestingDepth } from './markdownPieces';

describe('Markdown addresses', () => {
  it.each([
    ['https://a.b/c', 'https://a.b/c'],
    ['HTTP://x', 'HTTP://x'],
    ['mailto:a@b', 'mailto:a@b'],
    ['javascript:alert(1)', ''],
    ['JavaScript:alert(1)', ''],
    ['data:text/html,x', ''],
    ['vbscript:x', ''],
    ['docs/a.md', 'docs/a.md'],
    ['./a:b', './a:b'],
    ['a/b:c', 'a/b:c'],
    ['?q=x:y', '?q=x:y'],
    ['#sec:1', '#sec:1'],
  ])('%s keeps %j', (url, kept) => expect(safeAddress(url)).toBe(kept));

  it.each([
    ['img/a.png', '/w/docs', '/w/docs/img/a.png'],
    ['../b.md#top', '/w/docs', '/w/b.md'],
    ['./c%20d.md?x=1', '/w', '/w/c d.md'],
    ['/abs/e.png', '/w', '/abs/e.png'],
    ['../../../../x', '/w', '/x'],
    ['#only', '/w', null],
    ['https://x/y', '/w', null],
    ['//host/y', '/w', null],
  ])('%s against %s', (url, folder, path) => expect(resolveRelative(url, folder)).toBe(path));

  it('titles a path by its last part, or the whole path when that is empty', () => {
    expect(fileTitle('/a/b/read me.md')).toBe('read me.md');
    expect(fileTitle('/a/b/')).toBe('/a/b/');
  });

  it('escapes a path for the file-preview scheme byte by byte', () => {
    expect(previewAddress('/t/a b/画.png')).toBe('korvane-file://localhost/t/a%20b/%E7%94%BB.png');
  });
});

describe('nesting depth', () => {
  it.each([
    ['plain text\nmore', 0],
    ['> > > quote', 3],
    ['- - - - item', 4],
    ['1. a\n    1. b\n        - c', 3],
    [`${'> '.repeat(10000)}x`, 10000],
    ['a line - with > markers - inside', 0],
    ['---\n***', 3],
  ])('%#', (text, depth) => expect(nestingDepth(text)).toBe(depth));
});
