// Window snapping: the back end's snap_window, else the same placement through the shell's
// window service inside the work area of the monitor that holds the window.
import type { SnapMode } from './decide';

export interface Area {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Monitor {
  position: { x: number; y: number };
  size: { width: number; height: number };
  /// The part of the monitor not taken by panels, when the shell knows it.
  workArea?: { x: number; y: number; width: number; height: number };
}

/// The frame of a snap inside a work area.
export function snapFrame(mode: SnapMode, a: Area): Area {
  switch (mode) {
    case 'leftHalf':
      return { x: a.x, y: a.y, w: Math.round(a.w / 2), h: a.h };
    case 'rightHalf': {
      const w = Math.round(a.w / 2);
      return { x: a.x + a.w - w, y: a.y, w, h: a.h };
    }
    case 'left23':
      return { x: a.x, y: a.y, w: Math.round((2 * a.w) / 3), h: a.h };
    case 'right23': {
      const w = Math.round((2 * a.w) / 3);
      return { x: a.x + a.w - w, y: a.y, w, h: a.h };
    }
    case 'max':
      return { ...a };
  }
}

/// The work area of the monitor holding the point (the window's top-left corner), else of the
/// monitor nearest to it; none without monitors.
export function workAreaAt(monitors: Monitor[], x: number, y: number): Area | null {
  let best: Monitor | null = null;
  let bestDistance = Infinity;
  for (const m of monitors) {
    const dx = Math.max(m.position.x - x, 0, x - (m.position.x + m.size.width - 1));
    const dy = Math.max(m.position.y - y, 0, y - (m.position.y + m.size.height - 1));
    const d = dx * dx + dy * dy;
    if (d < bestDistance) {
      best = m;
      bestDistance = d;
    }
  }
  if (!best) return null;
  const wa = best.workArea;
  return wa ? { x: wa.x, y: wa.y, w: wa.width, h: wa.height } : { x: best.position.x, y: best.position.y, w: best.size.width, h: best.size.height };
}

export interface SnapDeps {
  snapWindow(mode: SnapMode): Promise<void>;
  windowOp<T>(op: string, args?: object): Promise<T>;
  log(...args: unknown[]): void;
}

export async function snap(mode: SnapMode, d: SnapDeps): Promise<void> {
  try {
    await d.snapWindow(mode);
    return;
  } catch {
    // Refused (a child webview is attached) or not there: place the window ourselves.
  }
  try {
    const [monitors, pos] = await Promise.all([d.windowOp<Monitor[]>('available_monitors'), d.windowOp<{ x: number; y: number }>('outer_position')]);
    const area = workAreaAt(monitors ?? [], pos.x, pos.y);
    if (!area) return;
    const f = snapFrame(mode, area);
    if (await d.windowOp<boolean>('is_maximized')) await d.windowOp('unmaximize');
    await d.windowOp('set_position', { value: { Physical: { x: f.x, y: f.y } } });
    await d.windowOp('set_size', { value: { Physical: { width: f.w, height: f.h } } });
  } catch (err) {
    d.log('[snap] failed', err);
  }
}
