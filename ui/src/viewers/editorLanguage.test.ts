// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { languageOf } from './editorLanguage';

describe('editor language by path', () => {
  it.each([
    ['/a/b.ts', { kind: 'javascript', jsx: false, typescript: true }],
    ['/a/B.TSX', { kind: 'javascript', jsx: true, typescript: true }],
    ['/a/b.jsx', { kind: 'javascript', jsx: true, typescript: false }],
    ['/a/b.cjs', { kind: 'javascript', jsx: false, typescript: false }],
    ['/a/b.JSONC', { kind: 'json' }],
    ['/a/b.less', { kind: 'css' }],
    ['/a/icon.svg', { kind: 'html' }],
    ['/a/README.Markdown', { kind: 'markdown' }],
    ['/a/b.py', { kind: 'python' }],
    ['/a/b.rs', { kind: 'rust' }],
    ['/a/b.sql', { kind: 'sql' }],
    ['/a/Makefile', { kind: 'plain' }],
    ['/a.ts/plain', { kind: 'plain' }],
    ['/a/b.txt', { kind: 'plain' }],
  ])('%s', (path, family) => expect(languageOf(path)).toEqual(family));
});
