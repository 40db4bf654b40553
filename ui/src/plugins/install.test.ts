import { describe, expect, it } from 'vitest';
import { createPluginInstallStore } from '../store';
import { installPlugin, resyncPluginInstructions, uninstallPlugin, type InstallDeps } from './install';
import { entryForPlugin } from './catalog';

function deps(over: Partial<InstallDeps> = {}) {
  const calls: string[] = [];
  const d: InstallDeps = {
    ensureWorkspace: async (id, t, data) => (calls.push(`ensure ${id} ${Object.keys(t).length}/${Object.keys(data).length}`), `/h/korvane/plugins/${id}`),
    uninstall: async (id) => void calls.push(`uninstall ${id}`),
    mcpServerExists: async (name) => (calls.push(`exists ${name}`), false),
    mcpAddHttp: async (name, url, clientId, port) => void calls.push(`add ${name} ${url} ${clientId} ${port}`),
    refresh: async () => void calls.push('refresh'),
    ...over,
  };
  return { d, calls };
}

describe('install and uninstall', () => {
  it('writes the workspace, registers a missing vendor server and refreshes', async () => {
    const { d, calls } = deps();
    await installPlugin('slack', d);
    const slack = entryForPlugin('slack').mcpServer!;
    expect(calls).toEqual(['ensure slack 2/8', 'exists slack', `add slack ${slack.url} 5238047719260.3471826059314 3118`, 'refresh']);
  });

  it('skips a registered server and survives a failed registration check or add', async () => {
    const a = deps({ mcpServerExists: async () => true });
    await installPlugin('notion', a.d);
    expect(a.calls).toEqual(['ensure notion 2/7', 'refresh']);
    const b = deps({ mcpServerExists: async () => Promise.reject(new Error('timeout')), mcpAddHttp: async () => Promise.reject(new Error('boom')) });
    await installPlugin('clickup', b.d);
    expect(b.calls).toEqual(['ensure clickup 2/8', 'refresh']);
  });

  it('stops at a failed workspace write and does nothing for plain', async () => {
    const { d, calls } = deps({ ensureWorkspace: async () => Promise.reject(new Error('invalid plugin_id: a/b')) });
    await expect(installPlugin('a/b', d)).rejects.toThrow('invalid plugin_id: a/b');
    await installPlugin('plain', d);
    await uninstallPlugin('plain', d);
    expect(calls).toEqual([]);
  });

  it('makes sure a user plugin folder exists, and uninstalls by workspace id', async () => {
    const { d, calls } = deps();
    await installPlugin('mine', d);
    await uninstallPlugin('mine', d);
    expect(calls).toEqual(['ensure mine 0/0', 'refresh', 'uninstall mine', 'refresh']);
  });
});

describe('instructions at a session start', () => {
  it('rewrites a built-in CLAUDE.md, leaves the browser alone, never throws', async () => {
    const writes: string[] = [];
    const write = async (p: string) => void writes.push(p);
    await resyncPluginInstructions('/h/korvane/plugins/slack/', 'slack', write);
    await resyncPluginInstructions('/h/korvane/plugins/browser', 'browser', write);
    await resyncPluginInstructions('/h/korvane/plugins/gmail', 'gmail', async () => Promise.reject(new Error('disk full')));
    await resyncPluginInstructions(
      '/h/korvane/plugins/mine',
      'mine',
      async () => Promise.reject(new Error('disk full')),
      async () => '{}',
    );
    expect(writes).toEqual(['/h/korvane/plugins/slack/CLAUDE.md']);
  });

  it.each([
    ['a label', '{"label": "天気 ボード"}', '# 天気 ボード — korvane ユーザー作成プラグイン'],
    ['a blank label', '{"label": "  "}', '# my tool x — korvane ユーザー作成プラグイン'],
    ['a label that is no text', '{"label": 7}', '# my tool x — korvane ユーザー作成プラグイン'],
    ['broken meta.json', '{"label": ', '# my tool x — korvane ユーザー作成プラグイン'],
    ['no meta.json', null, '# my tool x — korvane ユーザー作成プラグイン'],
  ])('writes a user-made CLAUDE.md from the template with %s', async (_, meta, title) => {
    const writes: Array<[string, string]> = [];
    const read = async () => (meta === null ? Promise.reject(new Error('open: No such file or directory (os error 2)')) : meta);
    await resyncPluginInstructions('/h/korvane/plugins/my_tool-x/', 'my_tool-x', async (p, t) => void writes.push([p, t]), read);
    expect(writes.map(([p]) => p)).toEqual(['/h/korvane/plugins/my_tool-x/CLAUDE.md']);
    const text = writes[0]![1];
    expect(text.split('\n')[0]).toBe(title);
    expect(text).not.toContain('__NAME__');
  });
});

describe('installed list', () => {
  it('keeps only the answer of the most recently started read', async () => {
    const answers: Array<(ids: string[]) => void> = [];
    const store = createPluginInstallStore(() => new Promise((r) => answers.push(r)));
    const older = store.getState().refresh();
    const newer = store.getState().refresh();
    answers[1]!(['slack']);
    await newer;
    answers[0]!(['slack', 'gone']);
    await older;
    expect([...store.getState().installed]).toEqual(['slack']);
    expect(store.getState().loading).toBe(false);
  });

  it('keeps the old set when a read fails', async () => {
    let fail = false;
    const store = createPluginInstallStore(async () => {
      if (fail) throw new Error('no window');
      return ['notes'];
    });
    await store.getState().refresh();
    fail = true;
    await store.getState().refresh();
    expect([...store.getState().installed]).toEqual(['notes']);
    expect(store.getState().loading).toBe(false);
  });
});
