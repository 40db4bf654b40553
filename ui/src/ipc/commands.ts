// The command layer: one small function per back-end command. This is the only place that names
// commands, builds their camelCase argument objects and turns snake_case result keys into
// camelCase. Outside the window each wrapper answers a default, goes over the bridge, or refuses.
import { bridge } from './bridge';
import { inWindow, invoke, makeChannel } from './shell';
import { fromExact, pathArgs, pathListArgs } from './paths';
import type {
  AskResp,
  AudioDevice,
  AudioInfo,
  Bounds,
  BookmarkNode,
  ChromeActiveTab,
  ChromeShot,
  ChromeWindowInfo,
  CreateSessionArgs,
  DirEntry,
  DroppedFile,
  GitInfo,
  GitStatusFile,
  HistoryPreview,
  HistoryPreviewRequest,
  HistorySession,
  InputOrigin,
  McpConnection,
  SessionMeta,
  TabSummary,
  UsageEvent,
  VisionPermissions,
} from './types';

function call<T>(name: string, args?: object): Promise<T> {
  return invoke(name, args) as Promise<T>;
}

function refuse(name: string): never {
  throw new Error(`${name} is not supported over the mobile bridge`);
}

const failedAsk = (): AskResp => ({ answer: '', session_id: '', is_error: true, needs_session: false });

// Sessions.

export async function sessionCreate(args: CreateSessionArgs): Promise<SessionMeta> {
  if (!inWindow) refuse('sessionCreate');
  return call('session_create', { args });
}

/// Byte chunks of the session's output, replay buffer first, each handed to onChunk in order.
/// onChunk may answer a promise that settles once the bytes are drawn: the shell sends more
/// only after that, which is how a busy page holds back a fast program.
export async function sessionAttach(id: string, onChunk: (bytes: Uint8Array) => unknown): Promise<void> {
  const onOutput = makeChannel((m) => {
    const bytes = toBytes(m);
    return bytes ? onChunk(bytes) : undefined;
  });
  await call('session_attach', { id, onOutput });
}

export function toBytes(m: unknown): Uint8Array | null {
  if (m instanceof Uint8Array) return m;
  if (Array.isArray(m)) return Uint8Array.from(m as number[]);
  if (m instanceof ArrayBuffer) return new Uint8Array(m.slice(0));
  return null;
}

export async function sessionWrite(id: string, data: string, inputOrigin: InputOrigin = 'system'): Promise<void> {
  // The bridge has no origin field: the back end records bridge input as "system".
  if (!inWindow) return bridge().writeTo(id, data);
  await call('session_write', { id, data, inputOrigin });
}

export async function sessionResize(id: string, cols: number, rows: number): Promise<void> {
  await call('session_resize', { id, cols, rows });
}

export async function sessionKill(id: string): Promise<void> {
  if (!inWindow) return;
  await call('session_kill', { id });
}

export async function sessionList(): Promise<SessionMeta[]> {
  if (!inWindow) return bridge().list();
  return call('session_list');
}

// Chrome.

export async function focusChrome(preferUrlPrefix: string | null): Promise<void> {
  await call('focus_chrome', { preferUrlPrefix });
}

export async function activateChromeTab(windowTitle: string, tabIndex: number): Promise<void> {
  await call('activate_chrome_tab', { windowTitle, tabIndex });
}

export async function activateChromeTabByUrl(windowTitle: string, url: string): Promise<void> {
  await call('activate_chrome_tab_by_url', { windowTitle, url });
}

export async function chromeActiveTab(): Promise<ChromeActiveTab> {
  return call('chrome_active_tab');
}

// Session history.

interface RawPreview {
  cwd: string;
  started_at: number;
  text: string;
  role: 'user' | 'assistant';
}
interface RawHistorySession {
  cwd: string;
  agent: HistorySession['agent'];
  session_id: string;
  started_at: number;
  updated_ms: number;
  preview: string | null;
  label: string | null;
}

export async function historyPreviews(reqs: HistoryPreviewRequest[]): Promise<HistoryPreview[]> {
  if (!inWindow || reqs.length === 0) return [];
  const raw = await call<RawPreview[]>('history_previews', {
    reqs: reqs.map((r) => ({ cwd: r.cwd, agent: r.agent, started_at: r.startedAt })),
  });
  return raw.map((p) => ({ cwd: p.cwd, startedAt: p.started_at, text: p.text, role: p.role }));
}

export async function historySessions(cwds: string[], limit?: number): Promise<HistorySession[]> {
  if (!inWindow || cwds.length === 0) return [];
  const raw = await call<RawHistorySession[]>('history_sessions', { cwds, limit });
  return raw.map((s) => ({
    cwd: s.cwd,
    agent: s.agent,
    sessionId: s.session_id,
    startedAt: s.started_at,
    updatedMs: s.updated_ms,
    preview: s.preview,
    label: s.label,
  }));
}

// Memory hub.

export async function memoryHubScan(): Promise<unknown> {
  if (!inWindow) return null;
  return call('memory_hub_scan');
}

export async function memoryHubRead(path: string): Promise<string> {
  if (!inWindow) return '';
  return call('memory_hub_read', { path });
}

export async function memoryHubBuild(): Promise<string> {
  if (!inWindow) return '';
  return call('memory_hub_build');
}

export async function memoryHubTabRead(id: string): Promise<string> {
  if (!inWindow) return '';
  return call('memory_hub_tab_read', { id });
}

export async function memoryHubTabWrite(id: string, html: string): Promise<string> {
  if (!inWindow) return '';
  return call('memory_hub_tab_write', { id, html });
}

export async function memoryHubTabDelete(id: string): Promise<void> {
  if (!inWindow) return;
  await call('memory_hub_tab_delete', { id });
}

export async function memoryRulesRead(): Promise<string> {
  if (!inWindow) return '';
  return call('memory_rules_read');
}

export async function memoryRulesWrite(content: string): Promise<void> {
  if (!inWindow) return;
  await call('memory_rules_write', { content });
}

export async function memoryRulesStatus(): Promise<boolean> {
  if (!inWindow) return false;
  return call('memory_rules_status');
}

export async function memoryRulesApply(enable: boolean): Promise<boolean> {
  if (!inWindow) return false;
  return call('memory_rules_apply', { enable });
}

export async function memoryOnboarded(): Promise<boolean> {
  if (!inWindow) return true;
  return call('memory_onboarded');
}

export async function memoryMarkOnboarded(): Promise<void> {
  if (!inWindow) return;
  await call('memory_mark_onboarded');
}

export async function memoryGenerateInitial(): Promise<AskResp> {
  if (!inWindow) return failedAsk();
  return call('memory_generate_initial');
}

export async function memoryAsk(question: string, sessionId: string | null = null): Promise<AskResp> {
  if (!inWindow) return failedAsk();
  return call('memory_ask', { question, sessionId });
}

// Files.

export async function readTextFile(path: string): Promise<string> {
  if (!inWindow) return bridge().readFile(path);
  return call('read_text_file', pathArgs(path));
}

/// A file's text, or null when nothing has that name (a missing folder on the way included);
/// every other failure rejects as readTextFile's does.
export async function readTextFileIfPresent(path: string): Promise<string | null> {
  return call('read_text_file_if_present', pathArgs(path));
}

/// Several files' texts in one call, in the order asked; null in place of a file that cannot be
/// read (absent, too large, not text).
export async function readTextFiles(paths: string[]): Promise<Array<string | null>> {
  if (paths.length === 0) return [];
  if (!inWindow)
    return Promise.all(
      paths.map((p) =>
        bridge()
          .readFile(p)
          .then(
            (t) => t,
            () => null,
          ),
      ),
    );
  return call('read_text_files', pathListArgs(paths));
}

/// A file's size, modification and status-change times as exact text and its identity
/// ("device:inode"); `recent` when it changed too lately for an unchanged stat to prove an
/// unchanged file. Outside the window there is nothing to ask.
export interface FileStat {
  size: number;
  modifiedNs: string;
  changedNs: string;
  fileId: string;
  recent: boolean;
}

export async function statFile(path: string): Promise<FileStat | null> {
  if (!inWindow) return null;
  const raw = await call<{ size: number; modified_ns: string; changed_ns: string; file_id: string; recent: boolean }>('stat_file', pathArgs(path));
  return { size: raw.size, modifiedNs: raw.modified_ns, changedNs: raw.changed_ns, fileId: raw.file_id, recent: raw.recent };
}

/// Where this machine listens on the mobile bridge's port and what a phone would meet on the way
/// there. Outside the window there is no machine to ask.
export interface MobileDiagnosis {
  tailscaleIp: string | null;
  lanIp: string | null;
  firewall: 'inactive' | 'active' | 'not managed' | 'unknown';
  bridgeListen: 'all' | 'loopback' | 'absent' | 'unknown';
}

export async function mobileDiagnose(port: number): Promise<MobileDiagnosis | null> {
  if (!inWindow) return null;
  return call('mobile_diagnose', { port });
}

export async function writeTextFile(path: string, contents: string): Promise<void> {
  if (!inWindow) return bridge().writeFile(path, contents);
  await call('write_text_file', { ...pathArgs(path), contents });
}

/// One changed range of a note as last saved: its UTF-8 bytes [from, to) become `text`.
export interface NoteEdit {
  from: number;
  to: number;
  text: string;
}

/// What a note's save did: saved (the digest of the text now in the file, and why the history
/// took no version when it failed), refused because the file is not the version the edits were
/// made against, or refused because the file is there but cannot be read.
export type NoteSaved = { digest: string; history?: string } | { changed: true } | { unreadable: string };

/// The digest of a note file's text; fails as `readTextFile` does. Outside the window there is
/// no digest: the caller reads the file.
export async function noteDigest(path: string): Promise<string | null> {
  if (!inWindow) return null;
  return call('note_digest', { path });
}

/// Saves a note in the back end: its changed ranges against the version `expect` names, or its
/// whole text, and records the result in the note's history file. Outside the window: null, the
/// caller writes the file itself.
export async function noteSave(args: {
  path: string;
  history: string | null;
  expect: string | null;
  edits?: NoteEdit[];
  contents?: string;
}): Promise<NoteSaved | null> {
  if (!inWindow) return null;
  return call('note_save', args);
}

export async function readDir(path: string): Promise<DirEntry[]> {
  const raw = await call<Array<{ name: string; is_dir: boolean; exact?: string }>>('read_dir', pathArgs(path));
  return raw.map((e) => ({ name: e.exact === undefined ? e.name : fromExact(e.exact), isDir: e.is_dir }));
}

export async function createDir(path: string): Promise<string> {
  return call('create_dir', { path });
}

export async function mcpCliPath(): Promise<string> {
  return call('mcp_cli_path');
}

export async function pluginEnsureWorkspace(pluginId: string, templates: unknown, data: unknown): Promise<string> {
  return call('plugin_ensure_workspace', { pluginId, templates, data });
}

export async function pluginWorkspacePath(pluginId: string): Promise<string> {
  return call('plugin_workspace_path', { pluginId });
}

export async function masterWorkspacePath(): Promise<string> {
  return call('master_workspace_path');
}

export async function mcpConnectionStatus(): Promise<McpConnection[]> {
  if (!inWindow) return [];
  return call('mcp_connection_status');
}

export async function mcpServerConnected(name: string): Promise<boolean> {
  if (!inWindow) return false;
  return call('mcp_server_connected', { name });
}

export async function mcpServerExists(name: string): Promise<boolean> {
  if (!inWindow) return false;
  return call('mcp_server_exists', { name });
}

export async function writePluginFileB64(path: string, data: string): Promise<void> {
  if (!inWindow) refuse('writePluginFileB64');
  await call('write_plugin_file_b64', { path, data });
}

export async function renamePluginFile(from: string, to: string): Promise<void> {
  if (!inWindow) refuse('renamePluginFile');
  await call('plugin_rename_file', { from, to });
}

export async function readDirFiles(dir: string): Promise<string[]> {
  if (!inWindow) return [];
  return call('read_dir_files', { dir });
}

export async function readImageDataUrl(path: string): Promise<string> {
  if (!inWindow) refuse('readImageDataUrl');
  return call('read_image_data_url', { path });
}

// Vision.

export async function visionListLearned(): Promise<Record<string, unknown>> {
  if (!inWindow) return {};
  return call('vision_list_learned');
}

export async function visionDeleteLearned(name: string): Promise<void> {
  if (!inWindow) refuse('visionDeleteLearned');
  await call('vision_delete_learned', { name });
}

export async function visionRenameLearned(from: string, to: string): Promise<void> {
  if (!inWindow) refuse('visionRenameLearned');
  await call('vision_rename_learned', { from, to });
}

export async function visionScreenOcr(): Promise<unknown> {
  if (!inWindow) refuse('visionScreenOcr');
  return call('vision_screen_ocr');
}

export async function visionFindText(query: string): Promise<unknown> {
  if (!inWindow) refuse('visionFindText');
  return call('vision_find_text', { query });
}

export async function visionFindLearned(name: string): Promise<unknown> {
  if (!inWindow) refuse('visionFindLearned');
  return call('vision_find_learned', { name });
}

export async function visionPermissions(): Promise<VisionPermissions> {
  if (!inWindow) return { screen_recording: true, accessibility: true };
  return call('vision_permissions');
}

export async function visionRequestScreenRecording(): Promise<boolean> {
  if (!inWindow) return true;
  return call('vision_request_screen_recording');
}

export async function visionOpenPrivacy(pane: string): Promise<void> {
  if (!inWindow) refuse('visionOpenPrivacy');
  await call('vision_open_privacy', { pane });
}

export async function visionReadClipboard(): Promise<{ path: string; width: number; height: number; preview: string }> {
  if (!inWindow) refuse('visionReadClipboard');
  return call('vision_read_clipboard');
}

export async function visionCaptureInteractive(): Promise<{ path: string; width: number; height: number; preview: string }> {
  if (!inWindow) refuse('visionCaptureInteractive');
  return call('vision_capture_interactive');
}

export async function visionLearnImage(name: string, path: string): Promise<unknown> {
  if (!inWindow) refuse('visionLearnImage');
  return call('vision_learn_image', { name, path });
}

export async function visionOcrImage(path: string): Promise<unknown> {
  if (!inWindow) refuse('visionOcrImage');
  return call('vision_ocr_image', { path });
}

export async function readFileDataUrl(path: string): Promise<DroppedFile> {
  if (!inWindow) refuse('readFileDataUrl');
  const raw = await call<{ name: string; mime: string; size: number; data_url: string }>('read_file_data_url', { path });
  return { name: raw.name, mime: raw.mime, size: raw.size, dataUrl: raw.data_url };
}

export async function readPdfPages(path: string): Promise<string[]> {
  if (!inWindow) refuse('readPdfPages');
  // null lets the back end apply its own page limit.
  return call('read_pdf_pages', { path, maxPages: null });
}

// Git.

export async function gitInfo(cwd: string): Promise<GitInfo | null> {
  if (!inWindow) return null;
  return call('git_info', { cwd });
}

export async function gitCheckout(cwd: string, branch: string): Promise<void> {
  await call('git_checkout', { cwd, branch });
}

export async function gitStatusFiles(cwd: string): Promise<GitStatusFile[]> {
  if (!inWindow) return [];
  const files = await call<Array<GitStatusFile & { exact?: string }>>('git_status_files', { cwd });
  return files.map(({ exact, ...f }) => (exact === undefined ? f : { ...f, path: fromExact(exact) }));
}

export async function gitAdd(cwd: string, paths: string[]): Promise<void> {
  await call('git_add', { cwd, ...pathListArgs(paths) });
}

export async function gitReset(cwd: string, paths: string[]): Promise<void> {
  await call('git_reset', { cwd, ...pathListArgs(paths) });
}

export async function gitCommit(cwd: string, message: string): Promise<void> {
  await call('git_commit', { cwd, message });
}

export async function openUrl(url: string): Promise<void> {
  if (!inWindow) {
    window.open(url, '_blank', 'noopener');
    return;
  }
  await call('open_url', { url });
}

// Plugins and MCP registration.

export async function mcpAddHttp(name: string, url: string, clientId: string | null = null, callbackPort: number | null = null): Promise<void> {
  if (!inWindow) refuse('mcpAddHttp');
  await call('mcp_add_http', { name, url, clientId, callbackPort });
}

export async function pluginUninstall(pluginId: string): Promise<void> {
  await call('plugin_uninstall', { pluginId });
}

export async function pluginDeleteFile(pluginId: string, file: string): Promise<void> {
  await call('plugin_delete_file', { pluginId, file });
}

export async function pluginListInstalled(): Promise<string[]> {
  return call('plugin_list_installed');
}

export async function mcpAlreadyConfigured(): Promise<boolean> {
  return call('mcp_already_configured');
}

// The in-app browser and the dev preview (native views above the page).

export async function browserOpen(url: string, bounds: Bounds): Promise<void> {
  await call('browser_open', { url, bounds });
}
export async function browserSetBounds(bounds: Bounds): Promise<void> {
  await call('browser_set_bounds', { bounds });
}
export async function browserNavigate(url: string): Promise<void> {
  await call('browser_navigate', { url });
}
export async function browserBack(): Promise<void> {
  await call('browser_back');
}
export async function browserForward(): Promise<void> {
  await call('browser_forward');
}
export async function browserReload(): Promise<void> {
  await call('browser_reload');
}
export async function browserClose(): Promise<void> {
  await call('browser_close');
}
export async function browserHide(): Promise<void> {
  await call('browser_hide');
}
export async function browserShow(bounds: Bounds): Promise<void> {
  await call('browser_show', { bounds });
}
export async function browserSnapshot(bounds: Bounds, dpr: number): Promise<string> {
  return call('browser_snapshot', { bounds, dpr });
}

export async function devviewOpen(url: string, bounds: Bounds): Promise<void> {
  await call('devview_open', { url, bounds });
}
export async function devviewSetBounds(bounds: Bounds): Promise<void> {
  await call('devview_set_bounds', { bounds });
}
export async function devviewNavigate(url: string): Promise<void> {
  await call('devview_navigate', { url });
}
export async function devviewHide(): Promise<void> {
  await call('devview_hide');
}
export async function devviewShow(bounds: Bounds): Promise<void> {
  await call('devview_show', { bounds });
}
export async function devviewDestroy(): Promise<void> {
  await call('devview_destroy');
}
export async function devviewReload(): Promise<void> {
  await call('devview_reload');
}
export async function devviewSetPicker(enabled: boolean): Promise<void> {
  await call('devview_set_picker', { enabled });
}

export async function captureChromeWindow(windowId: number | null = null): Promise<ChromeShot> {
  return call('capture_chrome_window', { windowId });
}
export async function listChromeWindows(): Promise<ChromeWindowInfo[]> {
  return call('list_chrome_windows');
}
export async function cdpCaptureTab(tabId: string): Promise<ChromeShot> {
  return call('cdp_capture_tab', { tabId });
}
export async function cdpAvailable(): Promise<boolean> {
  return call('cdp_available');
}
export async function cdpListTabs(): Promise<TabSummary[]> {
  return call('cdp_list_tabs');
}
export async function relaunchChromeWithCdp(): Promise<void> {
  await call('relaunch_chrome_with_cdp');
}
export async function readChromeBookmarks(): Promise<BookmarkNode[]> {
  return call('read_chrome_bookmarks');
}

// Commands with no out-of-window handling: notifications, window snapping, usage, audio.

export async function notifyNative(title: string, body: string, sound = 'Glass'): Promise<void> {
  await call('notify_native', { title, body, sound });
}
export async function snapWindow(mode: string): Promise<void> {
  await call('snap_window', { mode });
}
export async function toggleMaximizeNoAnim(): Promise<void> {
  await call('toggle_maximize_no_anim');
}
export async function codexUsageNow(): Promise<UsageEvent> {
  return call('codex_usage_now');
}
export async function refreshUsage(): Promise<void> {
  await call('refresh_usage');
}
export async function audioInputDevices(): Promise<AudioDevice[]> {
  return call('audio_input_devices');
}
export async function audioStart(device: string | null, bufferFrames: number): Promise<AudioInfo> {
  return call('audio_start', { device, bufferFrames });
}
export async function audioSetMonitor(on: boolean): Promise<void> {
  await call('audio_set_monitor', { on });
}
export async function audioSetGain(gain: number): Promise<void> {
  await call('audio_set_gain', { gain });
}
export async function audioRecStart(): Promise<void> {
  await call('audio_rec_start');
}
export async function audioRecStop(path: string): Promise<void> {
  await call('audio_rec_stop', { path });
}
export async function audioStop(): Promise<void> {
  await call('audio_stop');
}
export async function audioLevel(): Promise<number> {
  return call('audio_level');
}

// The shell's own services.

export async function clipboardWriteText(text: string): Promise<void> {
  await call('plugin:clipboard-manager|write_text', { label: null, text });
}
export async function dialogOpen(options: object): Promise<string | string[] | null> {
  return call('plugin:dialog|open', { options });
}
export async function dialogSave(options: object): Promise<string | null> {
  return call('plugin:dialog|save', { options });
}
export async function dialogMessage(message: string, title?: string, kind?: string, buttons?: unknown): Promise<unknown> {
  return call('plugin:dialog|message', { message, title, kind, buttons });
}
export async function appVersion(): Promise<string> {
  return call('plugin:app|version');
}
export async function homeDir(): Promise<string> {
  return call('plugin:path|home_dir');
}
export async function updaterCheck(): Promise<unknown> {
  return call('plugin:updater|check');
}
export async function updaterDownloadAndInstall(rid: number, onEvent: (e: unknown) => void): Promise<void> {
  await call('plugin:updater|download_and_install', { rid, onEvent: makeChannel(onEvent) });
}
export async function updaterDownload(rid: number, onEvent: (e: unknown) => void): Promise<void> {
  await call('plugin:updater|download', { rid, onEvent: makeChannel(onEvent) });
}
export async function updaterInstall(rid: number): Promise<void> {
  await call('plugin:updater|install', { rid });
}
export async function processRestart(): Promise<void> {
  await call('plugin:process|restart');
}
/// A window service of the main window ("inner_size", "start_dragging", "destroy", ...).
export async function windowOp<T = unknown>(op: string, args?: object): Promise<T> {
  return call(`plugin:window|${op}`, { label: 'main', ...args });
}

/// Replaces a workspace's settings.json with a file only the user can read; answers its path.
export async function pluginWriteSettings(pluginId: string, contents: string): Promise<string> {
  return call('plugin_write_settings', { pluginId, contents });
}
