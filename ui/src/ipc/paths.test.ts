// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { exactForm, fromExact, pathArgs, shownName, uriComponent } from './paths';

// Each row: the back end's exact form, the interface's string, what is shown, the URL piece.
const rows: Array<[string, string, string, string, string]> = [
  ['one bad byte', 'bad%FFname.txt', 'bad\udcffname.txt', 'bad\\xFFname.txt', 'bad%FFname.txt'],
  ['another bad byte in the same place', 'bad%FEname.txt', 'bad\udcfename.txt', 'bad\\xFEname.txt', 'bad%FEname.txt'],
  ['bytes in a row', 'a%E3%82', 'a\udce3\udc82', 'a\\xE3\\x82', 'a%E3%82'],
  ['percent sign beside a bad byte', '%25%80', '%\udc80', '%\\x80', '%25%80'],
  ['text that looks escaped', '%25ff', '%ff', '%ff', '%25ff'],
  [
    'other scripts and a pair whose low half is in the range',
    '日本\ud83c\udca0%FF',
    '日本\ud83c\udca0\udcff',
    '日本\ud83c\udca0\\xFF',
    '%E6%97%A5%E6%9C%AC%F0%9F%82%A0%FF',
  ],
];

describe('names that are not UTF-8', () => {
  it.each(rows)('%s', (_, exact, inside, shown, uri) => {
    expect(fromExact(exact)).toBe(inside);
    expect(exactForm(inside)).toBe(exact.includes('%') && /%[89A-F]/.test(exact) ? exact : null);
    expect(shownName(inside)).toBe(shown);
    expect(uriComponent(inside)).toBe(uri);
    // The back end is still sent its own display text, U+FFFD for each bad byte, beside the exact form.
    if (exactForm(inside) !== null) expect(pathArgs(inside).path).toBe(inside.replace(/(?<![\ud800-\udbff])[\udc80-\udcff]/g, '\ufffd'));
  });

  it('leaves well-formed names alone', () => {
    for (const name of ['-dash', 'a b', 'new\nline', `q"'`, '100%', '\ud83c\udca0']) {
      expect(exactForm(name)).toBeNull();
      expect(pathArgs(name)).toEqual({ path: name });
      expect(shownName(name)).toBe(name);
    }
  });
});
