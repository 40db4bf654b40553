// What a plugin's setup form sends. Keys and tokens never pass through the terminal (its replay
// buffer, the transcript and the history previews would keep them): they go into the
// workspace's private settings.json, and the message tells the agent where they are.
import { pluginWriteSettings, readTextFile } from '../ipc';
import { typePrompt } from './promptTyper';
import { readJsonForUpdate, workspaceJson } from './workspaceFiles';

export interface SetupDeps {
  read(path: string): Promise<string>;
  writeSettings(pluginId: string, contents: string): Promise<string>;
  type(sessionId: string, text: string): Promise<unknown>;
  sleep(ms: number): Promise<void>;
}

export const SETUP_SAVED_LEAD = '設定を ./settings.json に保存しました（キーやトークンはこのファイルにだけあります。読み込んで使ってください）。';

/// The message of a setup form: the entered values with every secret key replaced by where it
/// is stored, as one line of JSON after "データ: ".
export function setupMessage(values: Record<string, unknown>, secretKeys: readonly string[], lead = SETUP_SAVED_LEAD): string {
  const shown: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(values)) shown[k] = secretKeys.includes(k) ? './settings.json' : v;
  return `${lead}データ: ${JSON.stringify(shown)}`;
}

/// Merges the values into settings.json (a file that exists but cannot be read or parsed is not
/// written over), then types the message into the plugin session.
export async function submitSetup(
  d: SetupDeps,
  o: { sessionId: string; pluginId: string; folder: string; values: Record<string, unknown>; secretKeys: readonly string[]; lead?: string },
): Promise<void> {
  const path = `${o.folder.replace(/\/+$/, '')}/settings.json`;
  const old = await readJsonForUpdate(d.read, path, d.sleep);
  const base = old.kind === 'value' && old.value && typeof old.value === 'object' && !Array.isArray(old.value) ? (old.value as Record<string, unknown>) : {};
  await d.writeSettings(o.pluginId, workspaceJson({ ...base, ...o.values }));
  await d.type(o.sessionId, setupMessage(o.values, o.secretKeys, o.lead));
}

export const liveSetupDeps: SetupDeps = {
  read: readTextFile,
  writeSettings: pluginWriteSettings,
  type: typePrompt,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};
