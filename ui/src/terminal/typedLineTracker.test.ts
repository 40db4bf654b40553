// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { TypedLineTracker } from './typedLineTracker';

describe('typed-line tracker', () => {
  const cases: Array<{ name: string; pieces: string[]; recorded: string[]; submitted: string[] }> = [
    { name: 'backspace edits the line', pieces: ['a', 'b', '\x7f', 'c', '\r'], recorded: ['ac'], submitted: ['ac'] },
    { name: 'arrow keys leave no trace', pieces: ['a', '\x1b[A', 'b', '\x1bOB', '\r'], recorded: ['ab'], submitted: ['ab'] },
    { name: 'CSI split across pieces', pieces: ['x\x1b', '[1;5', 'C', 'y\n'], recorded: ['xy'], submitted: ['xy'] },
    { name: 'OSC ends at BEL', pieces: ['\x1b]0;title\x07ok\r'], recorded: ['ok'], submitted: ['ok'] },
    { name: 'empty submit notifies but records nothing', pieces: ['  ', '\r'], recorded: [], submitted: [''] },
    { name: 'control characters dropped, trimmed', pieces: [' h\x01i \r'], recorded: ['hi'], submitted: ['hi'] },
    { name: 'backspace 8 on astral characters', pieces: ['a😀', '\b', '\r'], recorded: ['a'], submitted: ['a'] },
    { name: 'two lines in one piece', pieces: ['one\rtwo\r'], recorded: ['one', 'two'], submitted: ['one', 'two'] },
  ];
  it('submits the line the user sees', () => {
    for (const row of cases) {
      const recorded: string[] = [];
      const submitted: string[] = [];
      const t = new TypedLineTracker((_id, line) => recorded.push(line));
      t.onSubmit((_id, line) => submitted.push(line));
      for (const p of row.pieces) t.feed('s', p);
      expect({ recorded, submitted }, row.name).toEqual({ recorded: row.recorded, submitted: row.submitted });
    }
  });

  it('keeps sessions apart and forgets on request', () => {
    const recorded: string[] = [];
    const t = new TypedLineTracker((id, line) => recorded.push(`${id}:${line}`));
    const off = t.onSubmit(() => recorded.push('listener'));
    t.feed('a', 'foo');
    t.feed('b', 'bar\r');
    off();
    t.forget('a');
    t.feed('a', 'baz\r');
    expect(recorded).toEqual(['b:bar', 'listener', 'a:baz']);
  });
});
