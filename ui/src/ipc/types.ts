// Records the back end sends and takes, as the interface sees them (camelCase where renamed).

export type SessionStatus = 'starting' | 'running' | 'awaiting-input' | 'awaiting-approval' | 'exited' | 'error';

export type InputOrigin = 'human' | 'agent' | 'system';
export type AgentKind = 'claude' | 'codex';

export interface SessionMeta {
  id: string;
  label: string;
  cwd: string;
  status: SessionStatus;
  createdAt: number;
  exitCode: number | null;
  usesCic: boolean | null;
  cicTabId: string | null;
  lastCicAtMs: number | null;
  tokens: string | null;
  contextPct: number | null;
  parentId: string | null;
  agentKind: AgentKind | null;
  spawnedBy: string | null;
  inputOrigin: InputOrigin | null;
}

export interface CreateSessionArgs {
  cwd: string;
  cols: number;
  rows: number;
  label?: string | null;
  claudeArgs?: string[];
  command?: string | null;
  agentKind?: AgentKind | null;
  spawnedBy?: string | null;
  parentId?: string | null;
}

export interface StatusEvent {
  id: string;
  status: SessionStatus;
  exitCode: number | null;
  approvalTool: string | null;
  inputOrigin: InputOrigin | null;
  usesCic: boolean | null;
  cicTabId: string | null;
  lastCicAtMs: number | null;
  tokens: string | null;
  contextPct: number | null;
}

export interface Bounds {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface AskResp {
  answer: string;
  session_id?: string | null;
  is_error: boolean;
  needs_session: boolean;
}

export interface HistoryPreviewRequest {
  cwd: string;
  agent: AgentKind;
  startedAt: number;
}

export interface HistoryPreview {
  cwd: string;
  startedAt: number;
  text: string;
  role: 'user' | 'assistant';
}

export interface HistorySession {
  cwd: string;
  agent: AgentKind;
  sessionId: string;
  startedAt: number;
  updatedMs: number;
  preview: string | null;
  label: string | null;
}

export interface DirEntry {
  name: string;
  isDir: boolean;
}

export interface DroppedFile {
  name: string;
  mime: string;
  size: number;
  dataUrl: string;
}

export interface GitInfo {
  branch: string;
  dirty: boolean;
  detached: boolean;
  branches: string[];
}

export interface GitStatusFile {
  path: string;
  x: string;
  y: string;
  staged: boolean;
  untracked: boolean;
}

export interface ChromeActiveTab {
  windowTitle: string;
  tabIndex: number;
  tabTitle: string;
  tabUrl: string;
}

export interface ChromeShot {
  dataUrl: string;
  width: number;
  height: number;
}

export interface ChromeTabInfo {
  /// Position from 1.
  index: number;
  title: string;
  url: string;
  active: boolean;
}

export interface ChromeWindowInfo {
  id: number;
  title: string;
  width: number;
  height: number;
  tabs: ChromeTabInfo[];
}

/// One page of the DevTools listing.
export interface TabSummary {
  id: string;
  title: string;
  url: string;
}

export interface BookmarkNode {
  kind: 'url' | 'folder';
  name: string;
  url?: string;
  children?: BookmarkNode[];
}

export interface McpConnection {
  name: string;
  connected: boolean;
}

export interface VisionPermissions {
  screen_recording: boolean;
  accessibility: boolean;
}

export interface AudioDevice {
  id: string;
  label: string;
}

export interface AudioInfo {
  sample_rate: number;
  channels: number;
  buffer_frames: number;
  device: string;
}

export interface UsageEvent {
  summary: string;
  raw: string;
  at: number;
  ok: boolean;
}
