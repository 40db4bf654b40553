// The update state shared by the top bar's badge and the update dialog: one check at a time
// through the shell's updater, the held update, and its download-and-install with progress.
import { processRestart, updaterCheck, updaterDownloadAndInstall } from '../ipc';

export type UpdaterStatus = 'idle' | 'checking' | 'uptodate' | 'available' | 'error' | 'downloading' | 'installing';

export interface UpdaterState {
  status: UpdaterStatus;
  version?: string;
  body?: string;
  progress?: number;
  error?: string;
}

export interface UpdaterDeps {
  check(): Promise<unknown>;
  downloadAndInstall(rid: number, onEvent: (e: unknown) => void): Promise<void>;
  restart(): Promise<void>;
}

type Listener = (s: UpdaterState) => void;

const text = (err: unknown) => (typeof err === 'string' ? err : err instanceof Error ? err.message : String(err));

interface Update {
  rid: number;
  version?: string;
  body?: string;
}

function updateOf(meta: unknown): Update | null {
  if (!meta || typeof meta !== 'object') return null;
  const m = meta as Record<string, unknown>;
  if (typeof m.rid !== 'number') return null;
  return {
    rid: m.rid,
    version: typeof m.version === 'string' ? m.version : undefined,
    body: typeof m.body === 'string' && m.body !== '' ? m.body : undefined,
  };
}

export function createUpdater(deps: UpdaterDeps) {
  let state: UpdaterState = { status: 'idle' };
  let held: Update | null = null;
  const listeners = new Set<Listener>();

  const merge = (patch: Partial<UpdaterState>) => {
    state = { ...state, ...patch };
    for (const k of Object.keys(patch) as Array<keyof UpdaterState>) {
      if (patch[k] === undefined) delete state[k];
    }
    for (const l of [...listeners]) l(state);
  };

  return {
    subscribeUpdater(listener: Listener): () => void {
      listeners.add(listener);
      listener(state);
      return () => listeners.delete(listener);
    },

    async checkForUpdates(): Promise<void> {
      merge({ status: 'checking', error: undefined });
      try {
        const meta = await deps.check();
        if (meta === null || meta === undefined) {
          merge({ status: 'uptodate' });
          return;
        }
        const update = updateOf(meta);
        if (!update) throw new Error('invalid update metadata');
        held = update;
        merge({ status: 'available', version: update.version, body: update.body });
      } catch (err) {
        merge({ status: 'error', error: text(err) });
      }
    },

    async downloadAndInstall(): Promise<void> {
      if (!held) return;
      merge({ status: 'downloading', progress: 0 });
      let downloaded = 0;
      let total = 0;
      try {
        await deps.downloadAndInstall(held.rid, (e) => {
          const ev = (e ?? {}) as { event?: string; data?: { contentLength?: unknown; chunkLength?: unknown } };
          if (ev.event === 'Started') {
            total = typeof ev.data?.contentLength === 'number' ? ev.data.contentLength : 0;
          } else if (ev.event === 'Progress') {
            downloaded += typeof ev.data?.chunkLength === 'number' ? ev.data.chunkLength : 0;
            merge({ progress: total > 0 ? downloaded / total : undefined });
          } else if (ev.event === 'Finished') {
            merge({ status: 'installing' });
          }
        });
        await deps.restart();
      } catch (err) {
        merge({ status: 'error', error: text(err) });
      }
    },

    state: () => state,
  };
}

const shared = createUpdater({
  check: updaterCheck,
  downloadAndInstall: updaterDownloadAndInstall,
  restart: processRestart,
});

export const subscribeUpdater = shared.subscribeUpdater;
export const checkForUpdates = shared.checkForUpdates;
export const downloadAndInstall = shared.downloadAndInstall;

export interface NoteItem {
  title: string;
  desc?: string;
}

/// The release notes as items: one per line (or per "・" when the text has no line feed), a
/// leading bullet removed, "title | description" split at the first "|" or "｜".
export function parseReleaseNotes(body: string | undefined | null): NoteItem[] {
  if (!body) return [];
  const pieces = body.includes('\n') ? body.split(/\r?\n/) : body.split('・');
  const items: NoteItem[] = [];
  for (const raw of pieces) {
    const piece = raw.trim().replace(/^[・\-•*●]\s*/, '');
    if (!piece) continue;
    const at = piece.search(/[|｜]/);
    if (at < 0) {
      items.push({ title: piece });
      continue;
    }
    const title = piece.slice(0, at).trim();
    const desc = piece.slice(at + 1).trim();
    items.push(desc ? { title, desc } : { title });
  }
  return items;
}
