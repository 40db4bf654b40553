// Which desktop files were dropped on an element: the window's drag-and-drop events, tested
// against the element's rectangle.
import { useEffect, useRef, useState } from 'react';
import { inWindow, listenEvent } from '../ipc';

const DROP_GUARD_MS = 600;

interface DragPayload {
  paths?: unknown;
  position?: { x?: unknown; y?: unknown };
}

/// Whether the point (or the point in CSS pixels) lies within the rectangle, edges included.
export function pointInside(r: { left: number; top: number; width: number; height: number }, x: number, y: number, ratio: number): boolean {
  if (r.width === 0 || r.height === 0) return false;
  const inside = (px: number, py: number) => px >= r.left && px <= r.left + r.width && py >= r.top && py <= r.top + r.height;
  return inside(x, y) || inside(x / ratio, y / ratio);
}

export function useFileDrop(ref: React.RefObject<HTMLElement | null>, onDrop: (paths: string[]) => void): boolean {
  const [hovering, setHovering] = useState(false);
  const latest = useRef(onDrop);
  latest.current = onDrop;
  useEffect(() => {
    if (!inWindow) return;
    let lastDrop = -Infinity;
    const inside = (p: DragPayload) => {
      const el = ref.current;
      const x = Number(p?.position?.x);
      const y = Number(p?.position?.y);
      if (!el || !Number.isFinite(x) || !Number.isFinite(y)) return false;
      return pointInside(el.getBoundingClientRect(), x, y, window.devicePixelRatio || 1);
    };
    const offs: Array<() => void> = [];
    let ended = false;
    const on = (kind: string, handler: (p: DragPayload) => void) =>
      listenEvent<DragPayload>(`window://drag-${kind}`, handler).then(
        (off) => (ended ? off() : offs.push(off)),
        (err: unknown) => console.warn('[drop] window listen failed', err),
      );
    void on('enter', (p) => setHovering(inside(p)));
    void on('over', (p) => setHovering(inside(p)));
    void on('leave', () => setHovering(false));
    void on('drop', (p) => {
      setHovering(false);
      const now = performance.now();
      if (!inside(p) || now - lastDrop < DROP_GUARD_MS) return;
      lastDrop = now;
      latest.current(Array.isArray(p?.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : []);
    });
    return () => {
      ended = true;
      for (const off of offs) off();
    };
  }, [ref]);
  return hovering;
}
