import { describe, expect, it } from 'vitest';
import { pluginIdOfPath, pluginIdUnderRoot } from './pluginPaths';

describe('plugin workspace paths', () => {
  it.each([
    ['/home/u/korvane/plugins/slack', 'slack'],
    ['/home/u/korvane/plugins/slack/', 'slack'],
    ['/home/u/korvane/plugins/slack//', 'slack'],
    ['/home/u/korvane/plugins/slack/reports', null],
    ['/home/u/korvane/plugins/', null],
    ['/home/u/korvane/master', null],
  ])('plugin id of %s', (path, id) => expect(pluginIdOfPath(path)).toBe(id));

  it.each([
    ['/home/u/korvane/plugins/notes', 'notes'],
    ['/home/u/korvane/plugins/notes/', 'notes'],
    ['/tmp/evil/korvane/plugins/notes', null],
    ['/home/u/x/korvane/plugins/notes', null],
    ['/home/u/korvane/plugins/..', null],
  ])('only folders of the real root are workspaces: %s', (path, id) => expect(pluginIdUnderRoot(path, '/home/u/korvane/plugins')).toBe(id));
});
