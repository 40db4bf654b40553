// The smallest face of the plugin catalogue that session start needs: the "plain" entry and the
// lookups on workspace folders. The plugin catalogue fills in the installed plugins and their
// workspace templates.

export interface PluginEntry {
  id: string;
  /// Plugin id whose workspace folder the session runs in; absent for "plain".
  workspace?: string;
  /// The label given to the plugin's sessions.
  sessionLabel?: string;
  /// The first prompt typed into a new session of the plugin.
  initialPrompt?: string;
}

const PLAIN: PluginEntry = { id: 'plain' };
const entries = new Map<string, PluginEntry>([[PLAIN.id, PLAIN]]);

/// Lets the catalogue register its entries; an unknown id falls back to "plain".
export function registerPluginEntry(entry: PluginEntry): void {
  entries.set(entry.id, entry);
}

export function entryForPlugin(id: string | undefined | null): PluginEntry {
  return (id && entries.get(id)) || PLAIN;
}

/// The plugin id of a workspace folder ($HOME/korvane/plugins/<id>), else null.
export function pluginIdOfPath(path: string): string | null {
  const m = /\/korvane\/plugins\/([^/]+)\/*$/.exec(path);
  return m?.[1] ?? null;
}

/// Rewrites a plugin workspace's CLAUDE.md before its agent reads it. This build has no
/// catalogue templates, so there is nothing to rewrite and the call does nothing.
export async function resyncPluginInstructions(_cwd: string, _pluginId: string): Promise<void> {}

/// Records the moment a plugin was last used, for the catalogue's ordering.
export function recordPluginUse(_pluginId: string, _at: number): void {}

/// Chat helper sessions registered for a session; the plugin chat registers them.
export function chatHelpersOf(_sessionId: string): string[] {
  return [];
}
