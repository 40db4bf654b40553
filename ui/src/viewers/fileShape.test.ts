// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { EditorState, type TransactionSpec } from '@codemirror/state';
import { FileShape } from './fileShape';

/// Loads `raw` as the editor does, applies the edits in order and writes it back.
function roundTrip(raw: string, ...edits: Array<(s: EditorState) => TransactionSpec>): string {
  const { text, shape } = FileShape.read(raw);
  let state = EditorState.create({ doc: text });
  shape.attach(state.doc);
  for (const edit of edits) {
    const tr = state.update(edit(state));
    shape.track(tr.changes);
    state = tr.state;
  }
  return shape.write(state.doc);
}

const typeAtStart = (s: string) => () => ({ changes: { from: 0, insert: s } });

describe('FileShape', () => {
  it.each([
    ['CRLF with emoji and a tab', '…🎉\r\nsecond line\r\n\tthird\r\nlast', 'ab…🎉\r\nsecond line\r\n\tthird\r\nlast'],
    ['LF with final newline', 'one\ntwo\n', 'abone\ntwo\n'],
    ['mixed line ends stay per line', 'a\r\nb\nc\rd\r\n', 'aba\r\nb\nc\rd\r\n'],
    ['byte-order mark kept and not shown', '\uFEFFx\r\ny', '\uFEFFabx\r\ny'],
    ['no final newline', 'x\ny', 'abx\ny'],
    ['empty file', '', 'ab'],
  ])('%s: one edit changes only what was typed', (_name, raw, want) => {
    expect(roundTrip(raw, typeAtStart('ab'))).toBe(want);
    // Unedited, the file comes back byte for byte.
    expect(roundTrip(raw)).toBe(raw);
  });

  it('does not show the byte-order mark to the editor', () => {
    expect(FileShape.read('\uFEFFhello').text).toBe('hello');
  });

  it("gives new lines the file's usual line end and keeps the others through several edits", () => {
    const raw = 'a\r\nb\r\nc\nd\r\n';
    const out = roundTrip(
      raw,
      (s) => ({ changes: { from: s.doc.line(2).to, insert: '\nnew' } }), // a new line after b
      (s) => ({ changes: { from: s.doc.line(4).from, to: s.doc.line(4).to, insert: 'C' } }), // c → C, its LF kept
      (s) => ({ changes: { from: s.doc.line(1).to, to: s.doc.line(2).from } }), // join a and b
    );
    expect(out).toBe('ab\r\nnew\r\nC\nd\r\n');
  });

  it('keeps the line ends of an earlier save for the next one', () => {
    const { text, shape } = FileShape.read('x\ry\n');
    let state = EditorState.create({ doc: text });
    shape.attach(state.doc);
    let tr = state.update({ changes: { from: 0, insert: '1' } });
    shape.track(tr.changes);
    state = tr.state;
    expect(shape.write(state.doc)).toBe('1x\ry\n');
    tr = state.update({ changes: { from: state.doc.length, insert: 'z' } });
    shape.track(tr.changes);
    state = tr.state;
    expect(shape.write(state.doc)).toBe('1x\ry\nz');
  });
});
