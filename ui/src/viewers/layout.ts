// What the viewers beside a session share: layout modes, the floating box each kind remembers,
// and the rectangle of the dev preview's native webview for each layout.
import type { SplitRatios } from '../store';

export type ViewerLayout = 'floating' | 'split-right' | 'split-bottom' | 'fullscreen' | 'drawer';

export const LAYOUT_LABELS: Record<ViewerLayout, string> = {
  floating: 'フローティング',
  'split-right': '右分割',
  'split-bottom': '下分割',
  fullscreen: '全画面',
  drawer: 'ドロワー',
};

const CYCLE: ViewerLayout[] = ['floating', 'split-right', 'split-bottom', 'fullscreen'];

export function asLayout(v: unknown): ViewerLayout {
  return typeof v === 'string' && v in LAYOUT_LABELS ? (v as ViewerLayout) : 'floating';
}

/// The layout button's next layout; the cycle never enters the drawer and leaves it for floating.
export function nextLayout(current: unknown): ViewerLayout {
  const i = CYCLE.indexOf(asLayout(current));
  return i < 0 ? 'floating' : (CYCLE[(i + 1) % CYCLE.length] ?? 'floating');
}

export function layoutTitle(current: unknown): string {
  return `レイアウト: ${LAYOUT_LABELS[asLayout(current)]} (クリックで切替)`;
}

export interface FloatingBox {
  right: number;
  top: number;
  width: number;
  height: number;
}

export interface BoxRule {
  key: string;
  defaults: FloatingBox;
  leastWidth: number;
  leastHeight: number;
  /// While resizing, when stricter than the reading minimum.
  resizeWidth?: number;
  resizeHeight?: number;
}

export const BOXES = {
  cic: { key: 'korvane.cicPreview.bounds.v1', defaults: { right: 16, top: 16, width: 360, height: 240 }, leastWidth: 220, leastHeight: 140 },
  markdown: { key: 'korvane.mdViewer.bounds.v1', defaults: { right: 16, top: 280, width: 420, height: 360 }, leastWidth: 280, leastHeight: 180 },
  devPreview: {
    key: 'korvane.devPreview.floating.v1',
    defaults: { right: 16, top: 80, width: 480, height: 340 },
    leastWidth: 260,
    leastHeight: 180,
    resizeWidth: 280,
    resizeHeight: 220,
  },
  terminal: { key: 'korvane.termViewer.bounds.v1', defaults: { right: 16, top: 80, width: 540, height: 360 }, leastWidth: 320, leastHeight: 200 },
  editor: { key: 'korvane.editorViewer.bounds.v1', defaults: { right: 16, top: 80, width: 620, height: 460 }, leastWidth: 360, leastHeight: 240 },
} satisfies Record<string, BoxRule>;

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/// A stored box: missing or unparsable text gives the default; each member that is not a number
/// is defaulted; width and height are raised to the reading minimum.
export function parseBox(text: string | null, rule: BoxRule): FloatingBox {
  const d = rule.defaults;
  let o: Record<string, unknown> = {};
  if (text !== null) {
    try {
      const v: unknown = JSON.parse(text);
      if (typeof v === 'object' && v !== null) o = v as Record<string, unknown>;
    } catch {
      return { ...d };
    }
  } else {
    return { ...d };
  }
  return {
    right: num(o.right) ? o.right : d.right,
    top: num(o.top) ? o.top : d.top,
    width: Math.max(rule.leastWidth, num(o.width) ? o.width : d.width),
    height: Math.max(rule.leastHeight, num(o.height) ? o.height : d.height),
  };
}

/// The stored box of `rule`; unreadable storage gives the default.
export function readBox(rule: BoxRule): FloatingBox {
  try {
    return parseBox(window.localStorage.getItem(rule.key), rule);
  } catch {
    return { ...rule.defaults };
  }
}

/// Stores the box of `rule`; when storage is full or disabled the box holds for this run only.
export function writeBox(rule: BoxRule, box: FloatingBox): void {
  try {
    window.localStorage.setItem(rule.key, JSON.stringify(box));
  } catch {
    // Nothing to do: the box in memory stays.
  }
}

/// A move of a floating box by (dx, dy) from where the press found it.
export function movedBox(start: FloatingBox, dx: number, dy: number): FloatingBox {
  return { ...start, right: Math.max(0, start.right - dx), top: Math.max(0, start.top + dy) };
}

/// A resize from the bottom-left grip: the right and top edges stay.
export function resizedBox(start: FloatingBox, dx: number, dy: number, rule: BoxRule): FloatingBox {
  const lw = rule.resizeWidth ?? rule.leastWidth;
  const lh = rule.resizeHeight ?? rule.leastHeight;
  return { ...start, width: Math.max(lw, start.width - dx), height: Math.max(lh, start.height + dy) };
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Area {
  x: number;
  y: number;
  w: number;
  h: number;
}

/// Geometry of the window around the preview, CSS pixels.
export const TOP_BAR = 44;
export const PANE_HEADER = 36;
export const ADDRESS_BAR = 36;
export const GRIP_STRIP = 14;
export const DRAWER_WIDTH = 480;

/// The window rectangle of the dev preview's webview in a layout, or null when it has none.
/// `slot` is the session pane's window rectangle (known for the main pane only).
export function devPreviewArea(layout: unknown, box: FloatingBox, slot: Rect | null, ratios: SplitRatios, win: { width: number; height: number }): Area | null {
  const l = asLayout(layout);
  if (l === 'drawer') {
    return { x: win.width - DRAWER_WIDTH, y: TOP_BAR + ADDRESS_BAR, w: DRAWER_WIDTH, h: win.height - 80 };
  }
  let a: Area;
  if (l === 'floating') {
    const right = slot ? slot.left + slot.width : win.width;
    const top = slot ? slot.top + PANE_HEADER : TOP_BAR;
    a = { x: right - box.right - box.width, y: top + box.top + ADDRESS_BAR, w: box.width, h: box.height - ADDRESS_BAR - GRIP_STRIP };
  } else {
    if (!slot) return null;
    const right = slot.left + slot.width;
    const bottom = slot.top + slot.height;
    if (l === 'fullscreen') {
      a = { x: slot.left, y: slot.top + PANE_HEADER + ADDRESS_BAR, w: slot.width, h: slot.height - PANE_HEADER - ADDRESS_BAR };
    } else if (l === 'split-right') {
      const sw = Math.floor(slot.width * ratios.right);
      a = { x: right - sw, y: slot.top + PANE_HEADER + ADDRESS_BAR, w: sw, h: slot.height - PANE_HEADER - ADDRESS_BAR };
    } else {
      const sh = Math.floor((slot.height - PANE_HEADER) * ratios.bottom);
      a = { x: slot.left, y: bottom - sh + ADDRESS_BAR, w: slot.width, h: sh - ADDRESS_BAR };
    }
  }
  // Clip to the pane body (the window below the top bar without a slot): the webview never
  // covers the pane header or the top bar.
  const minX = slot ? slot.left : 0;
  const minY = slot ? slot.top + PANE_HEADER : TOP_BAR;
  const maxX = slot ? slot.left + slot.width : win.width;
  const maxY = slot ? slot.top + slot.height : win.height;
  if (a.x < minX) {
    a = { ...a, w: a.w - (minX - a.x), x: minX };
  }
  if (a.y < minY) {
    a = { ...a, h: a.h - (minY - a.y), y: minY };
  }
  if (a.x + a.w > maxX) a = { ...a, w: Math.max(0, maxX - a.x) };
  if (a.y + a.h > maxY) a = { ...a, h: Math.max(0, maxY - a.y) };
  return a;
}
