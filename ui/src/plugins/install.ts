// Installing and removing plugin workspaces, and the instructions a plugin session starts from.
import { mcpAddHttp, mcpServerExists, pluginEnsureWorkspace, pluginUninstall, readTextFile, writeTextFile } from '../ipc';
import { usePluginInstalls } from '../store';
import { entryForPlugin, isBuiltinPlugin } from './catalog';
import { userPluginName, userPluginTemplate } from './userPlugins';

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

/// Replaces the CLAUDE.md of a plugin folder before its agent reads it: a built-in plugin's from
/// the catalogue, a user-made plugin's from the user plugin template under its own name.
export async function resyncPluginInstructions(
  cwd: string,
  pluginId: string,
  write: (path: string, text: string) => Promise<void> = writeTextFile,
  read: (path: string) => Promise<string> = readTextFile,
): Promise<void> {
  const folder = cwd.replace(/\/+$/, '');
  if (!isBuiltinPlugin(pluginId)) {
    try {
      const meta = await read(`${folder}/meta.json`).catch(() => null);
      await write(`${folder}/CLAUDE.md`, userPluginTemplate(userPluginName(pluginId, meta)));
    } catch (err) {
      console.warn('[plugin] CLAUDE.md resync failed', err);
    }
    return;
  }
  const text = entryForPlugin(pluginId).workspaceTemplates?.['CLAUDE.md'];
  if (text === undefined) return;
  try {
    await write(`${folder}/CLAUDE.md`, text);
  } catch (err) {
    console.warn('[plugin] builtin CLAUDE.md resync failed', err);
  }
}
