// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { setupMessage, submitSetup, type SetupDeps } from './setup';

describe('setup forms', () => {
  it('never put a secret into the typed message', () => {
    const text = setupMessage({ api_key: 'pk_secret', team_id: '42', range_days: 14 }, ['api_key']);
    expect(text).not.toContain('pk_secret');
    expect(text).toMatch(/データ: \{"api_key":".\/settings.json","team_id":"42","range_days":14\}$/);
  });

  function rig(existing: string | Error) {
    const log: string[] = [];
    const d: SetupDeps = {
      read: async () => (existing instanceof Error ? Promise.reject(existing) : existing),
      writeSettings: async (id, contents) => (log.push(`settings ${id} ${contents}`), '/w/settings.json'),
      type: async (id, text) => void log.push(`type ${id} ${text}`),
      sleep: async () => undefined,
    };
    return { d, log };
  }

  it('merges into settings.json and then tells the agent', async () => {
    const { d, log } = rig('{"api_key": "", "max": 25}\n');
    await submitSetup(d, { sessionId: 's1', pluginId: 'clickup', folder: '/w', values: { api_key: 'pk_1' }, secretKeys: ['api_key'] });
    expect(log[0]).toBe('settings clickup {\n  "api_key": "pk_1",\n  "max": 25\n}\n');
    expect(log[1]).toMatch(/^type s1 .*データ: \{"api_key":".\/settings.json"\}$/);
  });

  it('does not write over a settings file it cannot read', async () => {
    const { d, log } = rig(new Error('file too large: 5000000 bytes'));
    await expect(submitSetup(d, { sessionId: 's1', pluginId: 'clickup', folder: '/w', values: { api_key: 'k' }, secretKeys: ['api_key'] })).rejects.toThrow(
      'file too large',
    );
    expect(log).toEqual([]);
  });
});
