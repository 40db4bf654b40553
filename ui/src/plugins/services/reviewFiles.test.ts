// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { updateJsonMap, without } from './reviewFiles';

const deps = (files: Record<string, string | Error>) => {
  const write = vi.fn(async (p: string, t: string) => void (files[p] = t));
  return {
    files,
    write,
    read: async (p: string) => {
      const f = files[p];
      if (f instanceof Error) throw f;
      if (f === undefined) throw new Error(`read ${p}: No such file or directory (os error 2)`);
      return f;
    },
    sleep: async () => undefined,
  };
};

describe('review file rewrites', () => {
  it('merges into what the agent wrote since the last poll', async () => {
    const d = deps({ '/w/label_rules.json': '{"agent-added":"対応必要","old":"対応必要"}' });
    expect(await updateJsonMap(d, '/w/label_rules.json', (m) => ({ ...without('old')(m), mine: '対応必要' }))).toBe(true);
    expect(d.files['/w/label_rules.json']).toBe('{\n  "agent-added": "対応必要",\n  "mine": "対応必要"\n}\n');
  });

  it('starts a missing file from {}', async () => {
    const d = deps({});
    await updateJsonMap(d, '/w/summary_rules.json', (m) => ({ ...m, k: true }));
    expect(d.files['/w/summary_rules.json']).toBe('{\n  "k": true\n}\n');
  });

  it.each([
    ['an unreadable file', new Error('permission denied (os error 13)')],
    ['text that never parses', '{"half":'],
    ['a list', '[1,2]'],
  ])('leaves %s alone', async (_name, content) => {
    const d = deps({ '/w/summaries.json': content });
    expect(await updateJsonMap(d, '/w/summaries.json', without('x'))).toBe(false);
    expect(d.write).not.toHaveBeenCalled();
  });

  it('does not write when nothing changes', async () => {
    const d = deps({ '/w/summaries.json': '{"a":1}' });
    expect(await updateJsonMap(d, '/w/summaries.json', without('missing'))).toBe(false);
    expect(d.write).not.toHaveBeenCalled();
  });
});
