// The top bar's double-click: the back end maximizes the window without animation; when it
// cannot, the window service toggles it. Snapping from the keyboard lives with the shortcut
// table (keys/snap).
import { toggleMaximizeNoAnim, windowOp } from '../ipc';

export async function toggleMaximize(): Promise<void> {
  try {
    await toggleMaximizeNoAnim();
  } catch {
    await windowOp('toggle_maximize').catch((err: unknown) => console.warn('[korvane] maximize failed', err));
  }
}
