// Session records for the tests of the parts that read the store's sessions.
import type { SessionRecord } from '../store';

/// A running claude session labelled `id` in /w/<id>, created at 0 and with nothing else known,
/// `extra` laid over it.
export function sessionRecord(id: string, extra: Partial<SessionRecord> = {}): SessionRecord {
  return {
    id,
    label: id,
    cwd: `/w/${id}`,
    status: 'running',
    createdAt: 0,
    exitCode: null,
    usesCic: null,
    cicTabId: null,
    lastCicAtMs: null,
    tokens: null,
    contextPct: null,
    parentId: null,
    agentKind: 'claude',
    spawnedBy: null,
    inputOrigin: null,
    ...extra,
  };
}
