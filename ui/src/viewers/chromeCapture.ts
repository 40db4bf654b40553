// The shared Chrome capture: one loop per target (a window id, or the topmost window) for the
// whole page, however many previews and thumbnails watch it. A target's loop captures at once
// when its first subscriber comes, then every 3 s, never two captures at a time, and stops when
// the last subscriber leaves; the last shot and error stay for the next subscriber.
import { captureChromeWindow, type ChromeShot } from '../ipc';

export const CAPTURE_PERIOD_MS = 3000;

export interface CaptureView {
  shot: ChromeShot | null;
  error: string | null;
}

interface CaptureEntry extends CaptureView {
  consumers: number;
  timer: ReturnType<typeof setInterval> | null;
  inFlight: boolean;
  listeners: Set<(v: CaptureView) => void>;
  target: number | null;
}

type Capture = (windowId: number | null) => Promise<ChromeShot>;

const entries = new Map<string, CaptureEntry>();
let capture: Capture = captureChromeWindow;

export function captureKey(windowId: number | null | undefined): string {
  return windowId === null || windowId === undefined ? 'topmost' : `w:${windowId}`;
}

function entryFor(windowId: number | null): CaptureEntry {
  const key = captureKey(windowId);
  let e = entries.get(key);
  if (!e) {
    e = { shot: null, error: null, consumers: 0, timer: null, inFlight: false, listeners: new Set(), target: windowId };
    entries.set(key, e);
  }
  return e;
}

async function step(e: CaptureEntry): Promise<void> {
  if (e.inFlight) return;
  e.inFlight = true;
  try {
    e.shot = await capture(e.target);
    e.error = null;
  } catch (err) {
    e.error = err instanceof Error ? err.message : String(err);
  }
  const view = { shot: e.shot, error: e.error };
  for (const l of [...e.listeners]) l(view);
  e.inFlight = false;
}

/// Subscribes to the target's capture: `listener` hears every capture's outcome. Answers the
/// current view and the unsubscribe function.
export function subscribeCapture(windowId: number | null | undefined, listener: (v: CaptureView) => void): { view: CaptureView; unsubscribe: () => void } {
  const e = entryFor(windowId ?? null);
  e.consumers += 1;
  e.listeners.add(listener);
  if (!e.timer) {
    void step(e);
    e.timer = setInterval(() => void step(e), CAPTURE_PERIOD_MS);
  }
  let done = false;
  return {
    view: { shot: e.shot, error: e.error },
    unsubscribe: () => {
      if (done) return;
      done = true;
      e.listeners.delete(listener);
      e.consumers -= 1;
      if (e.consumers <= 0 && e.timer) {
        clearInterval(e.timer);
        e.timer = null;
      }
    },
  };
}

/// Tests: replaces the capture command and forgets every entry.
export function resetCaptureForTests(fn: Capture = captureChromeWindow): void {
  for (const e of entries.values()) if (e.timer) clearInterval(e.timer);
  entries.clear();
  capture = fn;
}
