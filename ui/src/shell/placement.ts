// Window placement from the keyboard and the top bar: the back end places the window; when it
// cannot, the window service does the same by itself.
import { snapWindow, toggleMaximizeNoAnim, windowOp } from '../ipc';

export type SnapMode = 'max' | 'leftHalf' | 'rightHalf' | 'left23' | 'right23';

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/// The frame the fallback gives the window inside the work area `a` (y grows downwards).
export function snapFrame(mode: SnapMode, a: Rect): Rect {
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

interface Monitor {
  position: { x: number; y: number };
  size: { width: number; height: number };
  scaleFactor: number;
}

/// The ⌘⇧ arrow keys (Ctrl+Shift here): ↑ fills the screen, ← and → take a half, or two thirds
/// with Alt held as well.
export function snapModeOfKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>): SnapMode | null {
  if (!(e.ctrlKey || e.metaKey) || !e.shiftKey) return null;
  if (e.key === 'ArrowUp') return 'max';
  if (e.key === 'ArrowLeft') return e.altKey ? 'left23' : 'leftHalf';
  if (e.key === 'ArrowRight') return e.altKey ? 'right23' : 'rightHalf';
  return null;
}

async function placeThroughTheWindowService(mode: SnapMode): Promise<void> {
  const [monitors, pos] = await Promise.all([
    windowOp<Monitor[]>('available_monitors'),
    windowOp<{ x: number; y: number }>('outer_position'),
  ]);
  const holding = monitors.find(
    (m) => pos.x >= m.position.x && pos.x < m.position.x + m.size.width && pos.y >= m.position.y && pos.y < m.position.y + m.size.height,
  ) ?? monitors[0];
  if (!holding) return;
  const f = holding.scaleFactor || 1;
  const area = { x: holding.position.x / f, y: holding.position.y / f, w: holding.size.width / f, h: holding.size.height / f };
  const target = snapFrame(mode, area);
  if (await windowOp<boolean>('is_maximized')) await windowOp('unmaximize');
  await windowOp('set_position', { value: { Logical: { x: target.x, y: target.y } } });
  await windowOp('set_size', { value: { Logical: { width: target.w, height: target.h } } });
}

export async function snapOrPlace(mode: SnapMode): Promise<void> {
  try {
    await snapWindow(mode);
  } catch {
    await placeThroughTheWindowService(mode).catch((err: unknown) => console.warn('[snap] failed', err));
  }
}

/// The top bar's double-click.
export async function toggleMaximize(): Promise<void> {
  try {
    await toggleMaximizeNoAnim();
  } catch {
    await windowOp('toggle_maximize').catch((err: unknown) => console.warn('[korvane] maximize failed', err));
  }
}

/// Registers the placement keys on the window, in the capture phase; answers the remover.
export function installPlacementKeys(): () => void {
  const onKey = (e: KeyboardEvent) => {
    const mode = snapModeOfKey(e);
    if (!mode) return;
    e.preventDefault();
    e.stopPropagation();
    void snapOrPlace(mode);
  };
  window.addEventListener('keydown', onKey, true);
  return () => window.removeEventListener('keydown', onKey, true);
}
