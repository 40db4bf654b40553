// Reordering stayed thumbnails by dragging them up or down.

export const DRAG_THRESHOLD = 5;

export interface Slot {
  id: string;
  top: number;
  bottom: number;
}

/// The thumbnail the dragged one goes before: the first of the others, ordered by their
/// vertical middle, whose middle lies below the pointer; null for the end.
export function dropTarget(others: Slot[], pointerY: number): string | null {
  const sorted = [...others].sort((a, b) => a.top + a.bottom - (b.top + b.bottom));
  return sorted.find((s) => (s.top + s.bottom) / 2 > pointerY)?.id ?? null;
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/// The box around the stayed thumbnails (the dragged one's first place included), widened by
/// the gap between cards; a release outside it puts the order back.
export function railBox(boxes: Box[], margin = 8): Box | null {
  if (boxes.length === 0) return null;
  return {
    left: Math.min(...boxes.map((b) => b.left)) - margin,
    top: Math.min(...boxes.map((b) => b.top)) - margin,
    right: Math.max(...boxes.map((b) => b.right)) + margin,
    bottom: Math.max(...boxes.map((b) => b.bottom)) + margin,
  };
}

export const inside = (b: Box, x: number, y: number) => x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
