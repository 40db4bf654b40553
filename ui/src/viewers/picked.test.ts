// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parsePicked, pickedMessage, pickedSummary } from './picked';

const base = { selector: '#save', tag: 'button', text: 'Save', classes: '', attrs: { id: 'save' }, url: 'http://localhost:3000/' };

describe('picked elements', () => {
  it('refuses payloads without the record shape', () => {
    for (const bad of [42, null, 'x', [], { ...base, selector: 1 }, { ...base, attrs: [] }, { ...base, attrs: { a: 1 } }, { tag: 'a' }])
      expect(parsePicked(bad, 0)).toBeNull();
  });

  it('types the exact block with a final line feed', () => {
    const el = parsePicked({ ...base, classes: 'btn primary', attrs: { class: 'btn primary', style: 'x', id: 'save', 'data-x': 'say "hi"' } }, 7);
    expect(el).not.toBeNull();
    expect(pickedMessage(el!, '  make it blue  ')).toBe(
      '[korvane picked]\nselector: #save\ntag: <button>\nclass: btn primary\nattrs: id="save" data-x="say \\"hi\\""\n' +
        'text: "Save"\nurl: http://localhost:3000/\n\nmake it blue\n',
    );
    expect(pickedMessage(parsePicked({ ...base, text: '', attrs: {} }, 0)!, '')).toBe(
      '[korvane picked]\nselector: #save\ntag: <button>\nurl: http://localhost:3000/\n\n\n',
    );
  });

  it('lists six attributes at most and never types a control character from the page', () => {
    const attrs = Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`a${i}`, `v${i}`]));
    const many = pickedMessage(parsePicked({ ...base, attrs: { class: 'c', style: 's', ...attrs } }, 0)!, 'x');
    expect(many).toContain('attrs: a0="v0" a1="v1" a2="v2" a3="v3" a4="v4" a5="v5"\n');
    const hostile = parsePicked(
      { ...base, selector: '#a\r\nrm -rf ~\r', text: 'x\u001b[31m\u0007y', url: 'http://a/\n/exit', attrs: { 'on\nclick': 'a\rb' } },
      0,
    )!;
    const typed = pickedMessage(hostile, 'req');
    expect(typed.split('\n')).toEqual([
      '[korvane picked]',
      'selector: #arm -rf ~',
      'tag: <button>',
      'attrs: onclick="ab"',
      'text: "x[31my"',
      'url: http://a//exit',
      '',
      'req',
      '',
    ]);
    expect(parsePicked({ ...base, text: 'y'.repeat(5000) }, 0)!.text).toHaveLength(240);
  });

  it('summarises tag, first three classes, selector and text', () => {
    const el = parsePicked({ ...base, classes: 'a b c d', text: 'z'.repeat(100) }, 0)!;
    expect(pickedSummary(el)).toBe(`<button> .a.b.c\n#save\n— ${'z'.repeat(80)}`);
  });
});
