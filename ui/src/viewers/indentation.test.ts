// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { detectIndent } from './indentation';

describe('the indentation a file uses', () => {
  it.each([
    ['Makefile recipes', 'all: x\n\tcc -o x x.c\n\tstrip x\n\nclean:\n\trm -f x\n', '\t'],
    ['tabs with CRLF', 'a {\r\n\tb;\r\n\t\tc;\r\n}\r\n', '\t'],
    ['two spaces, nested', 'a:\n  b:\n    c: 1\n    d: 2\n  e: 3\n', '  '],
    ['four spaces, dedents of two levels', 'def f():\n    if x:\n        y()\nz = 1\n    \ndef g():\n    pass\n', '    '],
    ['first line already indented', '    a\n    b\n', '    '],
    ['block comments do not make a one-space unit', '/**\n * doc\n * more\n */\nfunction f() {\n  return 1;\n}\n', '  '],
    ['only one-space steps', 'a\n b\n c\n', ' '],
    ['tabs win a tie', 'x\n\ta\n  b\n', '\t'],
    ['more space lines than tab lines', 'x\n  a\n  b\n\tc\n', '  '],
    ['tab then spaces counts as tab', 'x\n\t  a\n\t  b\n', '\t'],
    ['no indentation keeps the default', 'one\ntwo\n\nthree', null],
    ['blank lines of whitespace only', 'a\n   \n\t\nb\n', null],
    ['empty file', '', null],
    ['steps wider than eight are alignment', 'a\n            b\n', null],
  ])('%s', (_name, text, unit) => expect(detectIndent(text)).toBe(unit));

  it('looks at a bounded number of lines of a large file', () => {
    const text = 'x\n'.repeat(200_000) + '\tlate\n';
    expect(detectIndent(text)).toBeNull();
    expect(detectIndent('\tearly\n' + text)).toBe('\t');
  });
});
