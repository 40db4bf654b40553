// The page's session operations, wired to the command layer, the stores and the terminal host.
import {
  EVENTS,
  createDir,
  dialogOpen,
  homeDir,
  pluginWorkspacePath,
  readTextFile,
  readTextFileIfPresent,
  sessionCreate,
  sessionKill,
  sessionList,
  sessionWrite,
  listenEvent,
  writeTextFile,
  type StatusEvent,
} from '../ipc';
import { useSessionStore, useSettings } from '../store';
import { terminalHost } from '../terminal';
import { track } from '../analytics/track';
import { entryForPlugin, recordPluginUse } from '../plugins/catalog';
import { resyncPluginInstructions } from '../plugins/install';
import { chat } from '../plugins/chat';
import { syncClaudeFile, syncCodexFile, type BlockFiles } from './integrationBlock';
import { createSessionOps } from './sessionStart';

export const blockFiles: BlockFiles = { homeDir, readTextFile, readTextFileIfPresent, writeTextFile, createDir };

const pageStorage = {
  getItem: (k: string) => window.localStorage.getItem(k),
  setItem: (k: string, v: string) => window.localStorage.setItem(k, v),
};

async function pickFolder(title: string): Promise<string | null> {
  const chosen = await dialogOpen({ directory: true, multiple: false, title });
  if (Array.isArray(chosen)) return chosen[0] ?? null;
  return chosen || null;
}

export const sessionOps = createSessionOps({
  store: useSessionStore,
  settings: () => {
    const s = useSettings.getState();
    return { defaultAgent: s.defaultAgent, codexFullAccess: s.codexFullAccess };
  },
  create: sessionCreate,
  write: sessionWrite,
  kill: sessionKill,
  list: sessionList,
  pickFolder,
  homeDir,
  workspacePath: pluginWorkspacePath,
  alert: (text) => window.alert(text),
  syncCodexFile: () => syncCodexFile(blockFiles),
  disposeTerminal: (id) => terminalHost.dispose(id),
  onStatus: (handler) => listenEvent<StatusEvent>(EVENTS.sessionState, handler),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  now: Date.now,
  storage: pageStorage,
  track,
  plugins: {
    entryFor: entryForPlugin,
    resyncInstructions: resyncPluginInstructions,
    recordUse: recordPluginUse,
    chatHelpersOf: chat.takeChatHelpers,
  },
});

export const syncClaudeInstructions = () => syncClaudeFile(blockFiles);

export { BLOCK_LINES, BLOCK_TEXT } from './integrationBlock';
export { groupByFolder, relativeTime } from './history';
export type { StartOptions, SessionOps } from './sessionStart';
export type { SnapshotSource } from './snapshot';
