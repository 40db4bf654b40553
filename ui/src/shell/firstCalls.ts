// The calls the first screen waits for leave as the bundle runs (main.tsx starts them), not after
// React's first render: their answers come back while React builds the first screen (about 40 ms
// of the page's start on two cores).
import { sessionList, type SessionMeta } from '../ipc';

let early: Promise<SessionMeta[]> | null = null;

/// Called once by main.tsx before the first render.
export function startFirstCalls(): void {
  early = sessionList();
  // Taken by the shell's first layout effect, which handles a failure; until then it is not
  // reported as unhandled.
  early.catch(() => undefined);
}

/// The sessions the back end runs: the answer to the call started early the first time, a new
/// call after that (a shell that mounts again asks anew) or in a page without main.tsx.
export function takeSessionList(): Promise<SessionMeta[]> {
  const p = early ?? sessionList();
  early = null;
  return p;
}
