// Where plugin workspaces live: the folders below ~/korvane/plugins, one per plugin id. Pure
// path arithmetic, so that a view can tell a plugin's session without the plugin catalogue.

/// The plugin id of a folder named like a workspace (".../korvane/plugins/<id>", trailing
/// slashes allowed), else null. A name match only: fine for what a view shows, never for what
/// a session is allowed to do (see pluginIdUnderRoot).
export function pluginIdOfPath(path: string): string | null {
  const m = /\/korvane\/plugins\/([^/]+)\/*$/.exec(path);
  return m?.[1] ?? null;
}

/// The plugin root below a home folder.
export function pluginRootOf(home: string): string {
  return `${home.replace(/\/+$/, '')}/korvane/plugins`;
}

/// The plugin id of a folder that is a direct child of the real plugin root. Whether a session
/// runs with bypassed permissions and gets its CLAUDE.md replaced is decided by this, so that a
/// folder elsewhere that merely ends in "korvane/plugins/<x>" stays an ordinary session.
export function pluginIdUnderRoot(path: string, root: string): string | null {
  const id = pluginIdOfPath(path);
  if (id === null || id === '.' || id === '..') return null;
  const folder = path.replace(/\/+$/, '');
  return folder === `${root.replace(/\/+$/, '')}/${id}` ? id : null;
}
