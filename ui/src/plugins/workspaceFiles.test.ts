// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { withArtifactPolicy } from './ArtifactFrame';
import { addMemoryNote, isStateObject, memoryWithNote, MEMORY_HEADING, newPageId, nextJsonValue, readJsonForUpdate, readWorkspaceFile } from './workspaceFiles';

const missing = async () => Promise.reject(new Error('open: No such file or directory (os error 2)'));
const tooBig = async () => Promise.reject(new Error('file too large: 5000000 bytes'));

describe('reading workspace files', () => {
  it('tells "not found" from other failures', async () => {
    expect(await readWorkspaceFile(missing, '/w/a')).toEqual({ kind: 'missing' });
    expect(await readWorkspaceFile(tooBig, '/w/a')).toEqual({ kind: 'failed', error: 'file too large: 5000000 bytes' });
    expect(await readWorkspaceFile(async () => 'x', '/w/a')).toEqual({ kind: 'text', text: 'x' });
  });

  it.each([
    ['a good object replaces the last', { kind: 'text', text: '{"view":"report"}' }, { view: 'report' }],
    ['half-written text keeps the last', { kind: 'text', text: '{"view":"rep' }, { view: 'loading' }],
    ['a wrong shape keeps the last', { kind: 'text', text: '[1,2]' }, { view: 'loading' }],
    ['a missing file is no state', { kind: 'missing' }, null],
    ['an unreadable file is no state', { kind: 'failed', error: 'x' }, null],
  ] as const)('%s', (_n, read, out) => expect(nextJsonValue({ view: 'loading' }, read, isStateObject)).toEqual(out));

  it('retries invalid JSON briefly and refuses files it cannot read', async () => {
    const answers = ['{"a":', '{"a": 1}'];
    const sleeps: number[] = [];
    const sleep = async (ms: number) => void sleeps.push(ms);
    expect(await readJsonForUpdate(async () => answers.shift()!, '/w/t.json', sleep)).toEqual({ kind: 'value', value: { a: 1 } });
    expect(sleeps).toHaveLength(1);
    await expect(readJsonForUpdate(async () => '{', '/w/t.json', sleep)).rejects.toThrow('/w/t.json: invalid JSON');
    await expect(readJsonForUpdate(tooBig, '/w/t.json', sleep)).rejects.toThrow('file too large');
    expect(await readJsonForUpdate(missing, '/w/t.json', sleep)).toEqual({ kind: 'missing' });
  });
});

describe('memory notes', () => {
  it.each([
    ['a missing or blank file gets the heading', '', `${MEMORY_HEADING}- T 新しい順\n`],
    ['whitespace only counts as blank', ' \n\n', `${MEMORY_HEADING}- T 新しい順\n`],
    ['trailing blank lines fold into one newline', '# 記憶\n- a\n\n\n', '# 記憶\n- a\n- T 新しい順\n'],
  ])('%s', (_n, existing, out) => expect(memoryWithNote(existing, '  新しい順 ', 'T')).toBe(out));

  it('ignores a blank entry', () => expect(memoryWithNote('x', '  ', 'T')).toBeNull());

  it('never writes over a memory.md it could not read', async () => {
    const writes: string[] = [];
    const deps = (read: (p: string) => Promise<string>) => ({
      read,
      write: async (p: string, t: string) => void writes.push(`${p}=${t.length}`),
      now: () => new Date(0),
    });
    expect(await addMemoryNote(deps(tooBig), '/w/', 'rule')).toBe(false);
    expect(writes).toEqual([]);
    expect(await addMemoryNote(deps(missing), '/w/', 'rule')).toBe(true);
    expect(writes[0]?.startsWith('/w/memory.md=')).toBe(true);
  });
});

describe('new page ids', () => {
  it('follow the name hash and page count', () => {
    // h = 'a' = 97; "ab" = 97 * 31 + 98 = 3105
    expect(newPageId('ab', [])).toBe('p31050');
    expect(newPageId('ab', ['main'])).toBe('p31051');
  });
  it('never repeat an id that is there, as a deletion would make the count repeat', () => {
    // Pages p31050 and p31051 were added, the first deleted: the count is 1 again.
    expect(newPageId('ab', ['p31051'])).toBe('p31051-2');
    expect(newPageId('ab', ['p31052', 'p31052-2'])).toBe('p31052-3');
  });
  it('wrap the hash to 32 bits', () => expect(newPageId('x'.repeat(40), [])).toMatch(/^p\d{1,10}0$/));
});

describe('artifact documents', () => {
  it('carry the policy as the first element, after any doctype', () => {
    expect(withArtifactPolicy('<!DOCTYPE html><p>x</p>', 't')).toMatch(
      /^<!DOCTYPE html><meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: blob:; media-src data: blob:[^"]*"><script>.*token:'t'.*<\/script><p>x<\/p>$/,
    );
    expect(withArtifactPolicy('<p>x</p>', 't')).toMatch(/^<meta http-equiv="Content-Security-Policy"/);
  });
});
