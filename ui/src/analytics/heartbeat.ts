// The properties of the periodic "app_heartbeat" event, from the session store.
import type { SessionRecord, TeamMap } from '../store';

export const HEARTBEAT_MS = 300_000;

export function heartbeatProps(s: { sessions: SessionRecord[]; teamOf: TeamMap; viewMode: 'main' | 'tile'; followMode: boolean; railOpen: boolean }) {
  const open = s.sessions.filter((r) => r.status !== 'exited');
  const count = (status: string) => open.filter((r) => r.status === status).length;
  return {
    sessions_open: open.length,
    awaiting_input: count('awaiting-input'),
    awaiting_approval: count('awaiting-approval'),
    running: count('running'),
    codex_sessions: open.filter((r) => r.agentKind === 'codex').length,
    teams: new Set(Object.values(s.teamOf)).size,
    view_mode: s.viewMode,
    follow_mode: s.followMode,
    rail_open: s.railOpen,
  };
}
