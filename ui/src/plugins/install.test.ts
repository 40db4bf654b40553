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
  it('rewrites a built-in CLAUDE.md, leaves the browser and user plugins alone, never throws', async () => {
    const writes: string[] = [];
    const write = async (p: string) => void writes.push(p);
    await resyncPluginInstructions('/h/korvane/plugins/slack/', 'slack', write);
    await resyncPluginInstructions('/h/korvane/plugins/browser', 'browser', write);
    await resyncPluginInstructions('/h/korvane/plugins/mine', 'mine', write);
    await resyncPluginInstructions('/h/korvane/plugins/gmail', 'gmail', async () => Promise.reject(new Error('disk full')));
    expect(writes).toEqual(['/h/korvane/plugins/slack/CLAUDE.md']);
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
