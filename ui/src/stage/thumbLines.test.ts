// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorLine as readError, sameLines, thumbLines as readLines } from './thumbLines';

const thumbLines = (rows: string[]) => readLines(rows.length, (i) => rows[i] as string);
const errorLine = (rows: string[]) => readError(rows.length, (i) => rows[i] as string);

describe('thumbnail lines', () => {
  it('skips spinners, hints, borders and git chatter; a spinner marks the session busy', () => {
    const cases: Array<{ name: string; rows: string[]; lines: string[]; busy: boolean }> = [
      {
        name: 'claude busy with its input box and hint: nothing left',
        rows: ['✻ Pondering… (esc to interrupt)', '╭────────────╮', '│ >          │', '╰────────────╯', '  ? for shortcuts'],
        lines: [],
        busy: true,
      },
      {
        name: 'token counter and "X for 12s" lines are busy marks',
        rows: ['Wrote 3 files', '  ↑ 1.2k tokens', 'Cooking for 12s · esc', ''],
        lines: ['Wrote 3 files'],
        busy: true,
      },
      {
        name: 'git status noise and rules are dropped, trailing blanks cut, indentation kept',
        rows: [
          '  indented result   ',
          'On branch main',
          'nothing to commit, working tree clean',
          '──────',
          '(use "git add" to track)',
          '… +12 lines (ctrl+o to expand)',
          '⎿  Read file',
        ],
        lines: ['  indented result'],
        busy: false,
      },
      {
        name: 'at most six, top to bottom, blank lines skipped',
        rows: ['l1', 'l2', '', 'l3', 'l4', 'l5', '   ', 'l6', 'l7', 'l8'],
        lines: ['l3', 'l4', 'l5', 'l6', 'l7', 'l8'],
        busy: false,
      },
      { name: 'an empty buffer', rows: [], lines: [], busy: false },
    ];
    for (const c of cases) expect(thumbLines(c.rows), c.name).toEqual({ lines: c.lines, busy: c.busy });
  });

  it('looks at no more than the last 200 lines', () => {
    const rows = ['far up', ...Array.from({ length: 200 }, () => '')];
    expect(thumbLines(rows).lines).toEqual([]);
    expect(thumbLines(rows.slice(1).concat()).lines).toEqual([]);
    expect(thumbLines(['near', ...Array.from({ length: 199 }, () => '')]).lines).toEqual(['near']);
  });

  it('turns into text only the lines it comes to, from the bottom up', () => {
    // A busy terminal's scroll-back is thousands of lines; the tick of two dozen thumbnails
    // read 200 of each before looking at any.
    const cases: Array<{ name: string; rows: string[]; read: number }> = [
      { name: 'six lines of output at the bottom', rows: Array.from({ length: 5000 }, (_, i) => `line ${i}`), read: 6 },
      {
        name: 'a spinner and blanks below them',
        rows: [...Array.from({ length: 5000 }, (_, i) => `line ${i}`), '', '✻ Working… (esc to interrupt)', ''],
        read: 9,
      },
      { name: 'nothing but blanks: the last 200', rows: Array.from({ length: 5000 }, () => ''), read: 200 },
    ];
    for (const c of cases) {
      const asked: number[] = [];
      readLines(c.rows.length, (i) => {
        asked.push(i);
        return c.rows[i] as string;
      });
      expect(asked.length, c.name).toBe(c.read);
      expect(asked[0], c.name).toBe(c.rows.length - 1);
      expect(new Set(asked).size, c.name).toBe(asked.length);
    }
  });

  it('compares readings by their text and busy flag', () => {
    expect(sameLines({ lines: ['a', 'b'], busy: false }, { lines: ['a', 'b'], busy: false })).toBe(true);
    expect(sameLines({ lines: ['a', 'b'], busy: false }, { lines: ['a\nb'], busy: false })).toBe(true);
    expect(sameLines({ lines: ['a'], busy: false }, { lines: ['a'], busy: true })).toBe(false);
  });

  it("finds a failed agent's reason above the advice and links it printed last", () => {
    const cases: Array<{ name: string; rows: string[]; line: string | null }> = [
      {
        name: 'claude offline: the reason, not the URL last on the screen',
        rows: [
          '╭──────╮',
          '│ Welcome to Claude Code │',
          '╰──────╯',
          'Unable to connect to Anthropic services',
          '',
          'Failed to connect to api.anthropic.com: ENOTFOUND',
          '',
          'Check your internet connection and network settings.',
          'Claude Code might not be available in your country. Check supported countries at',
          'https://anthropic.com/supported-countries',
          '',
          '',
        ],
        line: 'Unable to connect to Anthropic services Failed to connect to api.anthropic.com: ENOTFOUND',
      },
      {
        name: 'the lowest report wins, at most three lines',
        rows: ['Error: old', 'ok', 'error a', 'error b', 'error c', 'error d', 'bye'],
        line: 'error b error c error d',
      },
      { name: 'a Japanese reason', rows: ['起動に失敗しました', 'see https://x'], line: '起動に失敗しました' },
      { name: 'no reason on the screen', rows: ['done', 'https://example.com'], line: null },
    ];
    for (const c of cases) expect(errorLine(c.rows), c.name).toBe(c.line);
    expect(sameLines({ lines: [], busy: false, error: 'a' }, { lines: [], busy: false })).toBe(false);
  });
});
