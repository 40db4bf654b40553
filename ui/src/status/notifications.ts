// Which desktop notifications a status change raises: the approval delegation notice for a
// session an agent drives, and the background notice when a session starts waiting while the
// window is not in front.
import { notifyNative as notifyCommand, type StatusEvent } from '../ipc';
import type { SessionRecord, TeamMap } from '../store';

export const BACKGROUND_NOTICE_GAP_MS = 30_000;

export interface Notice {
  title: string;
  body: string;
}

export interface NoticeContext {
  event: StatusEvent;
  /// The session's status before this event was stored; undefined when the store did not know it.
  previousStatus: SessionRecord['status'] | undefined;
  sessions: SessionRecord[];
  teamOf: TeamMap;
  lastInputs: Record<string, string>;
  windowFocused: boolean;
  /// Session id → time of its last background notice; updated when one is raised.
  lastBackground: Map<string, number>;
  now: number;
  isPluginFolder(cwd: string): boolean;
}

// ESC and a CSI sequence, an OSC up to BEL, an SS2/SS3/DCS introducer and one character, or
// any one character.
// eslint-disable-next-line no-control-regex
const ESCAPES = /\x1b(?:\[[?!]?[0-9;]*[\x20-\x2f]*[\x40-\x7e]|\][^\x07]*\x07|[NOP][\s\S]|[\s\S])/g;
// Fragments whose ESC was lost when the line was cut: "[12;3H", "[?25h", "OA".
const LEADING_FRAGMENTS = /^(?:\[[0-9;?]*[\x40-\x7e]|O[A-Z])+/;
// eslint-disable-next-line no-control-regex
const CONTROLS = /[\x00-\x1f\x7f-\x9f]/g;

/// The last typed line as a short quote: terminal sequences and controls removed, cut to ten
/// characters.
export function noticeSnippet(raw: string): string {
  const text = raw.replace(ESCAPES, '').replace(LEADING_FRAGMENTS, '').replace(CONTROLS, '').trim();
  if (text.length <= 10) return text;
  return Array.from(text).slice(0, 10).join('') + '…';
}

export function decideNotices(c: NoticeContext): Notice[] {
  const e = c.event;
  const record = c.sessions.find((r) => r.id === e.id);
  if (!record) return [];
  const out: Notice[] = [];
  const label = record.label;

  if (e.status === 'awaiting-approval' && c.previousStatus !== 'awaiting-approval' && e.inputOrigin !== 'human') {
    const parentId = c.teamOf[e.id] ?? record.spawnedBy ?? null;
    const parent = parentId ? c.sessions.find((r) => r.id === parentId) : undefined;
    const tool = e.approvalTool ? ` (${e.approvalTool})` : '';
    out.push({
      title: parent ? `${parent.label}へ権限移譲` : `${label} — 権限移譲`,
      body: `${label}が承認待ち${tool}。親で判断するか、このセッションを開いて対応してください。`,
    });
  }

  const waiting = e.status === 'awaiting-input' || e.status === 'awaiting-approval';
  const wasWorking = c.previousStatus === 'running' || c.previousStatus === 'starting';
  if (waiting && wasWorking && !c.windowFocused && !c.isPluginFolder(record.cwd)) {
    const last = c.lastBackground.get(e.id) ?? 0;
    if (c.now - last >= BACKGROUND_NOTICE_GAP_MS) {
      c.lastBackground.set(e.id, c.now);
      const snippet = noticeSnippet(c.lastInputs[e.id] ?? '');
      if (e.status === 'awaiting-approval') {
        out.push({
          title: e.inputOrigin === 'human' ? `${label} — あなたの指示の承認待ち` : `${label} — 親判断待ち`,
          body: snippet ? `「${snippet}」の承認待ち` : '承認を待っています',
        });
      } else {
        out.push({
          title: `${label} — 指示待ち`,
          body: snippet ? `「${snippet}」の作業が終わりました！` : '作業が完了しました',
        });
      }
    }
  }
  return out;
}

/// Every notification of the interface goes through here; a failure is only printed.
export async function notifyNative(title: string, body: string, sound = 'Glass'): Promise<void> {
  try {
    await notifyCommand(title, body, sound);
  } catch (err) {
    console.warn('[korvane notify] failed:', err);
  }
}
