// The plugin catalogue: the built-in plugins with the files their workspaces start with, the
// entries made up for plugins the user created, and the pure lookups every plugin view uses.
// The workspace files are data bundled from ./files, one folder per plugin plus ./files/shared.
import vendors from './files/vendors.json';
import { pluginIdOfPath } from '../common/pluginPaths';

export { pluginIdOfPath, pluginIdUnderRoot, pluginRootOf } from '../common/pluginPaths';

export interface McpServer {
  name: string;
  url: string;
  clientId?: string;
  callbackPort?: number;
}

/// Workspace-relative path → file text.
export type WorkspaceFiles = Record<string, string>;

export interface PluginEntry {
  id: string;
  label: string;
  description: string;
  icon: string;
  iconUrl?: string;
  /// Folder name under ~/korvane/plugins; absent only for "plain".
  workspaceId?: string;
  sessionLabel?: string;
  /// Written at every install, replacing what is there.
  workspaceTemplates?: WorkspaceFiles;
  /// Written at install only when missing.
  workspaceData?: WorkspaceFiles;
  initialPrompt?: string;
  mcpServer?: McpServer;
}

const bundled = import.meta.glob('./files/**/*', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

function file(path: string): string {
  const text = bundled[`./files/${path}`];
  if (text === undefined) throw new Error(`bundled plugin file missing: ${path}`);
  return text;
}

/// Picks files of ./files: the key is the workspace path, the value the bundled path.
function files(map: Record<string, string>): WorkspaceFiles {
  return Object.fromEntries(Object.entries(map).map(([to, from]) => [to, from === '' ? '' : file(from)]));
}

const ARTIFACT = 'shared/artifact.html';
const EMPTY_OBJECT = 'shared/empty-object.json';
const SETUP_STATE = 'shared/state-setup.json';

function serviceData(id: string, extra: string[]): Record<string, string> {
  const out: Record<string, string> = { 'settings.json': `${id}/settings.json`, 'state.json': SETUP_STATE };
  for (const name of extra) out[name] = EMPTY_OBJECT;
  out['artifact.html'] = ARTIFACT;
  return out;
}

const LABEL_FILES = ['summaries.json', 'label_rules.json', 'summary_rules.json', 'chats.json'];
const serviceTemplates = (id: string) => files({ 'CLAUDE.md': `${id}/CLAUDE.md`, 'README.md': `${id}/README.md` });

/// The Slack OAuth client id: build configuration, with the published app's id as default.
export const SLACK_CLIENT_ID: string = (vendors as { slackClientId?: string }).slackClientId ?? '5238047719260.3471826059314';
export const SLACK_CALLBACK_PORT = 3118;
/// The analytics vendor's US cloud address, the report plugin's default host.
export const POSTHOG_US_CLOUD: string = vendors.posthogUsCloud;

export const PLUGIN_CATALOG: readonly PluginEntry[] = [
  { id: 'plain', label: '通常', description: '素の Claude Code セッション', icon: '▢' },
  {
    id: 'posthog-daily',
    label: 'PostHog デイリーレポート',
    description: '昨日の PostHog 数値を Claude が要約',
    icon: '📊',
    iconUrl: '/plugin-icons/posthog.svg',
    workspaceId: 'posthog-daily',
    sessionLabel: 'posthog-daily',
    workspaceTemplates: serviceTemplates('posthog-daily'),
    workspaceData: files({
      'settings.json': 'posthog-daily/settings.json',
      'state.json': 'posthog-daily/state.json',
      'artifact.html': ARTIFACT,
      'reports/.gitkeep': '',
    }),
    initialPrompt: '今日の PostHog デイリーレポートを生成してください。CLAUDE.md にある手順に従ってください。完了したら state.json も忘れず更新してください。',
  },
  {
    id: 'clickup',
    label: 'ClickUp タスク',
    description: 'ClickUp のタスクを MCP 経由で取得・操作',
    icon: '✓',
    iconUrl: '/plugin-icons/clickup.svg',
    workspaceId: 'clickup',
    sessionLabel: 'clickup',
    workspaceTemplates: serviceTemplates('clickup'),
    workspaceData: files(serviceData('clickup', [...LABEL_FILES, 'comments.json'])),
    mcpServer: { name: 'clickup', url: vendors.clickup },
  },
  {
    id: 'slack',
    label: 'Slack',
    description: 'Slack の新着メッセージを MCP 経由で取得',
    icon: '💬',
    iconUrl: '/plugin-icons/slack.svg?v=2',
    workspaceId: 'slack',
    sessionLabel: 'slack',
    workspaceTemplates: serviceTemplates('slack'),
    workspaceData: files(serviceData('slack', [...LABEL_FILES, 'comments.json'])),
    // The vendor's OAuth server takes no dynamic client registration: a fixed client id and port.
    mcpServer: { name: 'slack', url: vendors.slack, clientId: SLACK_CLIENT_ID, callbackPort: SLACK_CALLBACK_PORT },
  },
  {
    id: 'gmail',
    label: 'Gmail',
    description: 'Gmail 受信トレイを MCP 経由で取得 (Google OAuth)',
    icon: '✉️',
    iconUrl: '/plugin-icons/gmail.svg',
    workspaceId: 'gmail',
    sessionLabel: 'gmail',
    workspaceTemplates: serviceTemplates('gmail'),
    workspaceData: files(serviceData('gmail', LABEL_FILES)),
  },
  {
    id: 'gcal',
    label: 'Google カレンダー',
    description: '今週の予定を Google カレンダーから取得 (OAuth)',
    icon: '📅',
    iconUrl: '/plugin-icons/gcal.svg',
    workspaceId: 'gcal',
    sessionLabel: 'gcal',
    workspaceTemplates: serviceTemplates('gcal'),
    workspaceData: files(serviceData('gcal', [])),
  },
  {
    id: 'notion',
    label: 'Notion',
    description: '最近の Notion ページ / DB を取得 (公式コネクタ)',
    icon: '📝',
    iconUrl: '/plugin-icons/notion.svg',
    workspaceId: 'notion',
    sessionLabel: 'notion',
    workspaceTemplates: serviceTemplates('notion'),
    workspaceData: files(serviceData('notion', LABEL_FILES)),
    mcpServer: { name: 'notion', url: vendors.notion },
  },
  {
    id: 'notes',
    label: 'ノート',
    description: 'タブ式の Markdown / WYSIWYG ノート (中身は .md)',
    icon: '🗒️',
    workspaceId: 'notes',
    sessionLabel: 'notes',
    workspaceTemplates: files({ 'CLAUDE.md': 'notes/CLAUDE.md', 'README.md': 'notes/README.md' }),
    workspaceData: files({
      'state.json': 'shared/state-report.json',
      'meta.json': 'notes/meta.json',
      'pages.json': 'notes/pages.json',
      'notes/n1.md': '',
      'assistant.json': 'shared/empty-list.json',
    }),
  },
  {
    id: 'sp-korvane',
    label: 'スマホ de Korvane',
    description: 'スマホから出先で使うためのセットアップを QR で案内',
    icon: '📱',
    workspaceId: 'sp-korvane',
    sessionLabel: 'sp-korvane',
    workspaceTemplates: files({ 'CLAUDE.md': 'sp-korvane/CLAUDE.md' }),
    workspaceData: files({ 'state.json': 'sp-korvane/state.json' }),
    initialPrompt: 'スマホ de Korvane のセットアップ状況を診断し、CLAUDE.md の手順に従って state.json に手順 (steps) と QR の値を書き出してください。',
  },
  {
    id: 'browser',
    label: 'ブラウザ',
    description: 'アプリ内ブラウザ。URLバーで任意のWebページを開く',
    icon: '🌐',
    workspaceId: 'browser',
    sessionLabel: 'browser',
    // Its CLAUDE.md is data: written when missing, never replaced at a session start.
    workspaceData: files({ 'CLAUDE.md': 'browser/CLAUDE.md', 'state.json': 'shared/state-report.json' }),
  },
];

const byId = new Map(PLUGIN_CATALOG.map((e) => [e.id, e]));
const PLAIN = byId.get('plain')!;

export const USER_PLUGIN_ICON = '🧩';

export function pluginDisplayName(id: string): string {
  const name = id.replace(/[-_]+/g, ' ').trim();
  return name || id;
}

export function userPluginEntry(id: string): PluginEntry {
  return { id, label: pluginDisplayName(id), description: 'あなたが作成したプラグイン', icon: USER_PLUGIN_ICON, workspaceId: id };
}

export function isBuiltinPlugin(id: string): boolean {
  return byId.has(id);
}

export function entryForPlugin(id: string | undefined | null): PluginEntry {
  if (id) {
    const found = byId.get(id);
    if (found) return found;
    if (id !== 'plain') return userPluginEntry(id);
  }
  return PLAIN;
}

export function pluginIconOfPath(path: string): { icon: string; iconUrl?: string } | null {
  const id = pluginIdOfPath(path);
  if (id === null) return null;
  const e = byId.get(id);
  if (!e) return { icon: USER_PLUGIN_ICON };
  return e.iconUrl ? { icon: e.icon, iconUrl: e.iconUrl } : { icon: e.icon };
}

export function installableEntries(): PluginEntry[] {
  return PLUGIN_CATALOG.filter((e) => e.workspaceId !== undefined);
}

/// Installed ids that are not built-in, in code-unit order.
export function userPluginIds(installed: Iterable<string>): string[] {
  return [...installed].filter((id) => !isBuiltinPlugin(id)).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function isPluginInstalled(installed: ReadonlySet<string>, entry: PluginEntry): boolean {
  return entry.workspaceId === undefined || installed.has(entry.workspaceId);
}

export const PLUGIN_USAGE_KEY = 'korvane.pluginUsage.v1';

export interface UsageStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/// Plugin id → milliseconds of its last session start; anything unreadable reads as empty.
export function readPluginUsage(storage: UsageStorage): Record<string, number> {
  try {
    const v: unknown = JSON.parse(storage.getItem(PLUGIN_USAGE_KEY) ?? '');
    if (v && typeof v === 'object' && !Array.isArray(v)) return v as Record<string, number>;
  } catch {
    // fall through: a broken record counts as none
  }
  return {};
}

export function recordPluginUseIn(storage: UsageStorage, pluginId: string, at: number): void {
  const usage = readPluginUsage(storage);
  usage[pluginId] = at;
  try {
    storage.setItem(PLUGIN_USAGE_KEY, JSON.stringify(usage));
  } catch (err) {
    console.warn('[plugin] usage record failed', err);
  }
}

/// Records the moment a plugin was last used, for the welcome screen's ordering.
export function recordPluginUse(pluginId: string, at: number): void {
  if (typeof window === 'undefined') return;
  recordPluginUseIn(window.localStorage, pluginId, at);
}
