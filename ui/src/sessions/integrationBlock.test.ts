// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { BLOCK_BEGIN, BLOCK_END, BLOCK_LINES, BLOCK_TEXT, refreshBlock, syncClaudeFile, syncCodexFile, upsertBlock, type BlockFiles } from './integrationBlock';

const OLD_BLOCK = `${BLOCK_BEGIN}\n## old instructions\n${BLOCK_END}`;

/// An in-memory home folder; a path mapped to an Error fails to read with that error.
function fakeFiles(initial: Record<string, string | Error>, home = '/home/u/') {
  const files: Record<string, string | Error> = { ...initial };
  const writes: string[] = [];
  const dirs: string[] = [];
  const api: BlockFiles = {
    homeDir: async () => home,
    readTextFile: async (p) => {
      const v = files[p];
      if (v === undefined) throw new Error('open: No such file or directory (os error 2)');
      if (v instanceof Error) throw v;
      return v;
    },
    readTextFileIfPresent: async (p) => {
      const v = files[p];
      if (v === undefined) return null;
      if (v instanceof Error) throw v;
      return v;
    },
    writeTextFile: async (p, c) => {
      writes.push(p);
      files[p] = c;
    },
    createDir: async (p) => {
      dirs.push(p);
      return p;
    },
  };
  return { api, files, writes, dirs };
}

describe('block text', () => {
  it('has its markers on lines of their own and no break after the end marker', () => {
    expect(BLOCK_LINES).toHaveLength(48);
    expect(BLOCK_TEXT.startsWith(`${BLOCK_BEGIN}\n## korvane integration\n\n`)).toBe(true);
    expect(BLOCK_TEXT.endsWith('使うため不要）。\n<!-- korvane:end -->')).toBe(true);
    expect(BLOCK_LINES[37]).toBe('  - `phase`: "planning" | "implementing" | "testing" | "done" | "blocked"');
  });
});

describe('upsert for the codex file', () => {
  const cases: Array<[string, string, string | null]> = [
    ['empty text', '', `\n\n${BLOCK_TEXT}\n`],
    ['user text with trailing space', 'my rules\n\n  \n', `my rules\n\n${BLOCK_TEXT}\n`],
    ['older block between user text', `head\n${OLD_BLOCK}\ntail \n`, `head\n${BLOCK_TEXT}\ntail \n`],
    ['current block', `a\n\n${BLOCK_TEXT}\n`, null],
    ['only the end marker', `x\n${BLOCK_END}\n`, `x\n${BLOCK_END}\n\n${BLOCK_TEXT}\n`],
    ['end marker before begin marker', `${BLOCK_END}\n${BLOCK_BEGIN}`, `${BLOCK_END}\n${BLOCK_BEGIN}\n\n${BLOCK_TEXT}\n`],
  ];
  it.each(cases)('%s', (_name, text, expected) => {
    expect(upsertBlock(text)).toBe(expected);
  });
});

describe('refresh for the claude file', () => {
  it('replaces an older block and keeps every byte around it', () => {
    const before = '\uFEFF# mine\r\n\r\n';
    const after = 'after-end directly\r\n\ttrailing   ';
    expect(refreshBlock(before + OLD_BLOCK + after)).toBe(before + BLOCK_TEXT + after);
  });
  it.each([
    ['no markers', '# mine\n'],
    ['only the begin marker', `${BLOCK_BEGIN}\nx`],
    ['end before begin', `${BLOCK_END}\n${BLOCK_BEGIN}\n`],
    ['already current', `x\n${BLOCK_TEXT}`],
  ])('leaves the file alone: %s', (_name, text) => {
    expect(refreshBlock(text)).toBeNull();
  });
});

describe('codex file sync', () => {
  it('creates a missing file under a created folder', async () => {
    const f = fakeFiles({});
    await syncCodexFile(f.api);
    expect(f.dirs).toEqual(['/home/u/.codex']);
    expect(f.files['/home/u/.codex/AGENTS.md']).toBe(`\n\n${BLOCK_TEXT}\n`);
  });

  it('does not write a file that is already current', async () => {
    const f = fakeFiles({ '/home/u/.codex/AGENTS.md': `mine\n\n${BLOCK_TEXT}\n` });
    await syncCodexFile(f.api);
    expect(f.writes).toEqual([]);
  });

  it('never overwrites a file that exists but cannot be read', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const f = fakeFiles({ '/home/u/.codex/AGENTS.md': new Error('open: Permission denied (os error 13)') });
    await syncCodexFile(f.api);
    expect(f.writes).toEqual([]);
    expect(warn).toHaveBeenCalledWith('[korvane] codex AGENTS.md sync failed', expect.any(Error));
  });

  it('reports a failed write and resolves anyway', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const f = fakeFiles({});
    f.api.writeTextFile = async () => {
      throw new Error('create tmp: Read-only file system (os error 30)');
    };
    await expect(syncCodexFile(f.api)).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('[korvane] codex AGENTS.md sync failed', expect.any(Error));
  });

  it('does nothing without a home folder', async () => {
    const f = fakeFiles({});
    f.api.homeDir = async () => {
      throw new Error('no home');
    };
    await syncCodexFile(f.api);
    expect(f.writes).toEqual([]);
  });
});

describe('claude file sync', () => {
  it('refreshes an existing block and never creates the file', async () => {
    const f = fakeFiles({ '/home/u/.claude/CLAUDE.md': `top\n${OLD_BLOCK}\nbottom` });
    await syncClaudeFile(f.api);
    expect(f.files['/home/u/.claude/CLAUDE.md']).toBe(`top\n${BLOCK_TEXT}\nbottom`);
    const empty = fakeFiles({});
    await syncClaudeFile(empty.api);
    expect(empty.writes).toEqual([]);
  });
});
