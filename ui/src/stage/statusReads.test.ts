// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { joinedReads } from './statusReads';

describe('the thumbnails’ joined reads', () => {
  it('asks once for the reads of one task and gives each asker its own paths’ texts', async () => {
    const readMany = vi.fn(async (paths: string[]) => paths.map((p) => (p.startsWith('/a') ? `text of ${p}` : null)));
    const read = joinedReads(readMany);
    const [one, two, three] = await Promise.all([read(['/a/1', '/b/1']), read(['/b/2']), read(['/a/1'])]);
    expect(readMany).toHaveBeenCalledTimes(1);
    // A path asked for twice is read once.
    expect(readMany).toHaveBeenCalledWith(['/a/1', '/b/1', '/b/2']);
    expect(one).toEqual(['text of /a/1', null]);
    expect(two).toEqual([null]);
    expect(three).toEqual(['text of /a/1']);
    // A later task makes a call of its own.
    await read(['/a/2']);
    expect(readMany).toHaveBeenCalledTimes(2);
  });

  it('answers null for every path of a call that fails', async () => {
    const read = joinedReads(() => Promise.reject(new Error('the back end went away')));
    expect(await Promise.all([read(['/a', '/b']), read(['/c'])])).toEqual([[null, null], [null]]);
  });
});
