// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { rewriteJsonObject, type RewriteDeps } from './rewrite';

function rig(files: Record<string, string | Error>) {
  const writes: Array<[string, string]> = [];
  const d: RewriteDeps = {
    read: async (p) => {
      const v = files[p];
      if (v === undefined) throw new Error('No such file or directory (os error 2)');
      if (v instanceof Error) throw v;
      return v;
    },
    write: async (p, t) => void writes.push([p, t]),
    sleep: async () => undefined,
  };
  return { d, writes };
}

describe('rewriting a file the agent also writes', () => {
  it('keeps what the agent merged since the view last read it', async () => {
    const { d, writes } = rig({ '/w/label_rules.json': '{"a@x": "削除候補", "b@x": "対応必要"}' });
    expect(await rewriteJsonObject(d, '/w/label_rules.json', (m) => ({ ...m, 'c@x': '既読候補' }))).toBe(true);
    expect(JSON.parse(writes[0]![1])).toEqual({ 'a@x': '削除候補', 'b@x': '対応必要', 'c@x': '既読候補' });
  });

  it('starts from {} when the file is missing', async () => {
    const { d, writes } = rig({});
    await rewriteJsonObject(d, '/w/summary_rules.json', (m) => ({ ...m, k: true }));
    expect(writes).toEqual([['/w/summary_rules.json', '{\n  "k": true\n}\n']]);
  });

  it.each([
    ['unreadable', new Error('Permission denied (os error 13)')],
    ['not JSON', '{"connected": true, "api_'],
    ['not an object', '[1, 2]'],
  ])('writes nothing over a file that is %s', async (_n, content) => {
    const { d, writes } = rig({ '/w/settings.json': content });
    expect(await rewriteJsonObject(d, '/w/settings.json', () => ({ max: 1 }))).toBe(false);
    expect(writes).toEqual([]);
  });
});
