// Rewrites of the files the agent also writes (settings.json, the rule and summary maps): the
// file is read again just before, so keys the agent merged meanwhile stay, and a file that
// cannot be read or parsed is left alone.
import { pluginWriteSettings, readTextFile, writeTextFile } from '../../ipc';
import { readJsonForUpdate, workspaceJson } from '../workspaceFiles';

type Json = Record<string, unknown>;

export interface RewriteDeps {
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<void>;
  sleep(ms: number): Promise<void>;
}

export const liveRewriteDeps: RewriteDeps = {
  read: readTextFile,
  write: writeTextFile,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

/// settings.json holds tokens: it is written through the settings row, which keeps it private
/// to the user (0600), never as a plain workspace file.
export function settingsRewriteDeps(pluginId: string): RewriteDeps {
  return { ...liveRewriteDeps, write: async (_path, text) => void (await pluginWriteSettings(pluginId, text)) };
}

/// Applies `change` to the object in the file (a missing file counts as {}) and writes it back.
/// Resolves false when nothing was written.
export async function rewriteJsonObject(d: RewriteDeps, path: string, change: (current: Json) => Json): Promise<boolean> {
  try {
    const r = await readJsonForUpdate(d.read, path, d.sleep);
    let current: Json = {};
    if (r.kind === 'value') {
      if (!r.value || typeof r.value !== 'object' || Array.isArray(r.value)) return false;
      current = r.value as Json;
    }
    await d.write(path, workspaceJson(change(current)));
    return true;
  } catch (err) {
    console.warn('[plugin] left alone:', err);
    return false;
  }
}

export const joinPath = (folder: string, name: string) => `${folder.replace(/\/+$/, '')}/${name}`;
