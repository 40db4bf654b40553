// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createPromptTyper, inertPromptText } from './promptTyper';

describe('prompt text from outside', () => {
  it.each([
    ['CRLF and CR fold to LF', 'a\r\nb\rc', 'a\nb\nc'],
    ['escape, bell, tab, backspace and DEL vanish', 'x\u001b[2Jy\u0007\t\b\u007fz', 'x[2Jyz'],
    ['LF and printable text stay', '行1\n😀 ok', '行1\n😀 ok'],
    ['NUL and Ctrl+C vanish', 'a\u0000b\u0003c', 'abc'],
  ])('%s', (_name, input, out) => expect(inertPromptText(input)).toBe(out));
});

describe('typing into a session', () => {
  function rig(failOn?: string) {
    const log: string[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let held = false;
    const typer = createPromptTyper({
      write: async (id, data) => {
        if (failOn && data.includes(failOn)) throw new Error('session not found');
        log.push(`${id}:${data}`);
      },
      sleep: (ms) => {
        log.push(`~${ms}`);
        // The first prompt's lead wait is held so a second prompt can arrive meanwhile.
        if (!held) {
          held = true;
          return gate;
        }
        return Promise.resolve();
      },
    });
    return { log, typer, release };
  }

  it('waits, sends 60-unit slices with gaps, then one carriage return', async () => {
    const { log, typer, release } = rig();
    const done = typer('s1', 'x'.repeat(70));
    release();
    await done;
    expect(log).toEqual(['~400', `s1:${'x'.repeat(60)}`, '~30', 's1:xxxxxxxxxx', '~30', '~300', 's1:\r']);
  });

  it('does not cut a surrogate pair at a slice end', async () => {
    const { log, typer, release } = rig();
    const done = typer('s1', `${'a'.repeat(59)}😀b`);
    release();
    await done;
    const sent = log.filter((l) => l.startsWith('s1:')).map((l) => l.slice(3));
    expect(sent.slice(0, 2)).toEqual(['a'.repeat(59), '😀b']);
  });

  it('types two prompts for one session one after the other', async () => {
    const { log, typer, release } = rig();
    const first = typer('s1', 'first\r\nline');
    const second = typer('s1', 'second');
    await Promise.resolve();
    release();
    await Promise.all([first, second]);
    const sent = log.filter((l) => l.startsWith('s1:'));
    expect(sent).toEqual(['s1:first\nline', 's1:\r', 's1:second', 's1:\r']);
  });

  it('a failed prompt stops itself only', async () => {
    const { log, typer, release } = rig('bad');
    const first = typer('s1', 'bad');
    const second = typer('s1', 'good');
    release();
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    expect(log.filter((l) => l.startsWith('s1:'))).toEqual(['s1:good', 's1:\r']);
  });
});
