// Automatic refresh of plugin sessions: the interval and next due time per plugin id (shared by
// every session of that plugin), the countdown text, and the scheduler pass that types the
// refresh prompt into idle plugin sessions that are due.
import type { UsageStorage } from './catalog';

export const REFRESH_INTERVALS: ReadonlyArray<{ label: string; minutes: number }> = [
  { label: '自動更新オフ', minutes: 0 },
  { label: '5分ごと', minutes: 5 },
  { label: '15分ごと', minutes: 15 },
  { label: '30分ごと', minutes: 30 },
  { label: '60分ごと', minutes: 60 },
  { label: '3時間ごと', minutes: 180 },
  { label: '6時間ごと', minutes: 360 },
  { label: '12時間ごと', minutes: 720 },
  { label: '1日ごと', minutes: 1440 },
];

export const AUTO_REFRESH_PROMPT =
  'CLAUDE.md と ./memory.md に従いデータを取得し直し、state.json (とあれば artifact.html) を更新してください。質問・選択肢は出さないこと。';
export const AUTO_REFRESH_SUFFIX = [
  '',
  '【自動更新（定期実行）モード】',
  '・取得中も UI を空にしないこと。state.json を loading にせず、いまの report を保持したまま、最後に完成した新しい report で state.json を一括差し替える（途中で空/部分状態にしない）。',
  '・更新前の内容と比較し、実質的な変化（新着・更新・件数や重要点の変化）がある場合のみ、korvane の notify ツール korvane.notify(title, body) でデスクトップ通知する。変化が無ければ通知しない。',
  '・通知の body は『何件の新着/変化か＋最重要の1〜2件の要点』など、その場で有用な内容にする。title はプラグイン名や対象が分かるものに。',
].join('\n');
export const AUTO_REFRESH_OFF_PROMPT = '自動更新の /loop を実行中なら停止してください（これ以上の定期実行は不要です）。';
export const INTERVAL_EVENT = 'korvane:refresh-interval';

export const intervalKey = (pluginId: string) => `korvane.plugin.refresh.${pluginId}.v1`;
export const nextRefreshKey = (pluginId: string) => `korvane.plugin.nextRefresh.${pluginId}.v1`;

export interface RefreshStorage extends UsageStorage {
  removeItem(key: string): void;
}

function positive(text: string | null): number | null {
  if (text === null) return null;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export const readInterval = (s: RefreshStorage, pluginId: string) => positive(s.getItem(intervalKey(pluginId)));
export const readNextRefresh = (s: RefreshStorage, pluginId: string) => positive(s.getItem(nextRefreshKey(pluginId)));

/// Stores a chosen interval (0 turns it off) and the next due time that follows from it.
export function chooseInterval(s: RefreshStorage, pluginId: string, ms: number, now: number): void {
  if (ms > 0) {
    s.setItem(intervalKey(pluginId), String(ms));
    s.setItem(nextRefreshKey(pluginId), String(now + ms));
  } else {
    s.removeItem(intervalKey(pluginId));
    s.removeItem(nextRefreshKey(pluginId));
  }
}

export function countdownText(next: number | null, now: number): string | null {
  if (next === null) return null;
  const a = next - now;
  if (a <= 0) return 'まもなく更新';
  if (a < 60_000) return `次回更新まで ${Math.ceil(a / 1000)}秒`;
  return `次回更新まで ${Math.ceil(a / 60_000)}分`;
}

export interface SchedulerSession {
  id: string;
  cwd: string;
  status: string;
  parentId?: string | null;
}

export interface SchedulerDeps {
  storage: RefreshStorage;
  now(): number;
  pluginIdOf(cwd: string): string | null;
  promptOf(pluginId: string): string | undefined;
  /// Types the prompt; true once every byte of it went out.
  type(sessionId: string, text: string): Promise<boolean>;
}

interface SessionMemory {
  status?: string;
  promptedAt?: number;
  /// The session's run follows our prompt: its end sets the next due time.
  answering?: boolean;
}

/// What the scheduler remembers between passes.
export interface SchedulerMemory {
  sessions: Map<string, SessionMemory>;
  /// Plugins whose prompt is being typed: their due time has passed but is not moved yet.
  typing: Set<string>;
}

export const schedulerMemory = (): SchedulerMemory => ({ sessions: new Map(), typing: new Set() });

/// One pass over the store's sessions. The due time moves on only when the refresh prompt was
/// typed, or when the run that prompt started ends: a prompt that did not go out is tried again,
/// and a countdown never promises a refresh that nothing asked for.
export function schedulerPass(d: SchedulerDeps, sessions: readonly SchedulerSession[], memory: SchedulerMemory): void {
  for (const s of sessions) {
    if (s.parentId) continue;
    const pluginId = d.pluginIdOf(s.cwd);
    if (pluginId === null) continue;
    const c = readInterval(d.storage, pluginId);
    if (c === null) {
      memory.sessions.delete(s.id);
      continue;
    }
    const m = memory.sessions.get(s.id) ?? {};
    memory.sessions.set(s.id, m);
    const prev = m.status;
    m.status = s.status;
    const now = d.now();
    if (prev === 'running' && s.status !== 'running') {
      // The run our prompt started just ended: the interval counts from its end.
      if (m.answering) d.storage.setItem(nextRefreshKey(pluginId), String(now + c));
      delete m.answering;
      delete m.promptedAt;
      continue;
    }
    if (s.status === 'running') {
      delete m.promptedAt;
      continue;
    }
    let due = readNextRefresh(d.storage, pluginId);
    if (due === null) {
      due = now + c;
      d.storage.setItem(nextRefreshKey(pluginId), String(due));
    }
    if (m.promptedAt !== undefined) {
      if (now - m.promptedAt < 20_000) continue;
      delete m.promptedAt;
    }
    if (s.status === 'awaiting-input' && now >= due && !memory.typing.has(pluginId)) {
      m.promptedAt = now;
      memory.typing.add(pluginId);
      void d.type(s.id, `${d.promptOf(pluginId) ?? AUTO_REFRESH_PROMPT}\n${AUTO_REFRESH_SUFFIX}`).then(
        (typed) => {
          memory.typing.delete(pluginId);
          if (!typed) return;
          m.answering = true;
          // Unless the interval was changed meanwhile (then its own due time stands).
          if (readNextRefresh(d.storage, pluginId) === due && readInterval(d.storage, pluginId) === c)
            d.storage.setItem(nextRefreshKey(pluginId), String(d.now() + c));
        },
        () => memory.typing.delete(pluginId),
      );
    }
  }
}

/// Runs the scheduler for the life of the page: first pass after 1.5 s, then every 3 s.
export function startAutoRefresh(d: SchedulerDeps, sessions: () => readonly SchedulerSession[]): () => void {
  const memory = schedulerMemory();
  let timer = setTimeout(function tick() {
    try {
      schedulerPass(d, sessions(), memory);
    } finally {
      timer = setTimeout(tick, 3000);
    }
  }, 1500);
  return () => clearTimeout(timer);
}
