// Installing and removing plugin workspaces, and the instructions a plugin session starts from.
import { mcpAddHttp, mcpServerExists, pluginEnsureWorkspace, pluginUninstall, writeTextFile } from '../ipc';
import { usePluginInstalls } from '../store';
import { entryForPlugin, isBuiltinPlugin } from './catalog';

export interface InstallDeps {
  ensureWorkspace(pluginId: string, templates: Record<string, string>, data: Record<string, string>): Promise<string>;
  uninstall(pluginId: string): Promise<void>;
  mcpServerExists(name: string): Promise<boolean>;
  mcpAddHttp(name: string, url: string, clientId: string | null, callbackPort: number | null): Promise<void>;
  refresh(): Promise<void>;
}

const liveDeps: InstallDeps = {
  ensureWorkspace: pluginEnsureWorkspace,
  uninstall: pluginUninstall,
  mcpServerExists,
  mcpAddHttp,
  refresh: () => usePluginInstalls.getState().refresh(),
};

/// Writes the plugin's workspace and registers its vendor MCP server; a failed registration
/// only logs, since the plugin's connect flow registers it again.
export async function installPlugin(id: string, d: InstallDeps = liveDeps): Promise<void> {
  const entry = entryForPlugin(id);
  if (!entry.workspaceId) return;
  await d.ensureWorkspace(entry.workspaceId, entry.workspaceTemplates ?? {}, entry.workspaceData ?? {});
  const server = entry.mcpServer;
  if (server) {
    try {
      const exists = await d.mcpServerExists(server.name).catch(() => false);
      if (!exists) await d.mcpAddHttp(server.name, server.url, server.clientId ?? null, server.callbackPort ?? null);
    } catch (err) {
      console.warn('[plugin] mcp add failed:', err);
    }
  }
  await d.refresh();
}

/// Removes the whole workspace folder; the MCP registration and running sessions stay.
export async function uninstallPlugin(id: string, d: InstallDeps = liveDeps): Promise<void> {
  const entry = entryForPlugin(id);
  if (!entry.workspaceId) return;
  await d.uninstall(entry.workspaceId);
  await d.refresh();
}

/// Replaces a built-in plugin's CLAUDE.md with the catalogue's text before its agent reads it.
export async function resyncPluginInstructions(
  cwd: string,
  pluginId: string,
  write: (path: string, text: string) => Promise<void> = writeTextFile,
): Promise<void> {
  if (!isBuiltinPlugin(pluginId)) return;
  const text = entryForPlugin(pluginId).workspaceTemplates?.['CLAUDE.md'];
  if (text === undefined) return;
  try {
    await write(`${cwd.replace(/\/+$/, '')}/CLAUDE.md`, text);
  } catch (err) {
    console.warn('[plugin] builtin CLAUDE.md resync failed', err);
  }
}
