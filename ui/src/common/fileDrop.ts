// The file drop watcher: whether desktop files are being dragged over an element, and the paths
// dropped onto it. The shell reports the pointer in device pixels; a point counts as inside when
// it, or it divided by the device pixel ratio, lies within the element's rectangle.
import { useEffect, useRef, useState } from 'react';
import { EVENTS, inWindow, subscribe } from '../ipc';

interface DragPayload {
  paths?: unknown;
  position?: { x?: unknown; y?: unknown };
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/// Edges included; an element without width or height is never hit.
export function hits(box: Box, x: number, y: number, ratio: number): boolean {
  if (box.width === 0 || box.height === 0) return false;
  const within = (px: number, py: number) => px >= box.left && px <= box.left + box.width && py >= box.top && py <= box.top + box.height;
  return within(x, y) || (ratio > 0 && within(x / ratio, y / ratio));
}

/// A repeat of one physical drop within this many milliseconds is ignored.
export const DROP_REPEAT_MS = 600;

export function useFileDrop(ref: React.RefObject<HTMLElement | null>, onDrop: (paths: string[]) => void): boolean {
  const [hovering, setHovering] = useState(false);
  const latest = useRef(onDrop);
  useEffect(() => {
    latest.current = onDrop;
  });
  useEffect(() => {
    if (!inWindow) return;
    let lastDrop = -Infinity;
    const inside = (p: DragPayload | null) => {
      const el = ref.current;
      const x = Number(p?.position?.x);
      const y = Number(p?.position?.y);
      if (!el || !Number.isFinite(x) || !Number.isFinite(y)) return false;
      return hits(el.getBoundingClientRect(), x, y, window.devicePixelRatio || 1);
    };
    const offs = [
      subscribe<DragPayload | null>(EVENTS.dragEnter, (p) => setHovering(inside(p))),
      subscribe<DragPayload | null>(EVENTS.dragOver, (p) => setHovering(inside(p))),
      subscribe(EVENTS.dragLeave, () => setHovering(false)),
      subscribe<DragPayload | null>(EVENTS.dragDrop, (p) => {
        setHovering(false);
        const now = performance.now();
        if (!inside(p) || now - lastDrop < DROP_REPEAT_MS) return;
        lastDrop = now;
        const paths = Array.isArray(p?.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : [];
        latest.current(paths);
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [ref]);
  return hovering;
}
