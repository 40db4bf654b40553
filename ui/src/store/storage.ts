// Local-storage access that never throws: a read failure gives the default, a write failure is
// ignored (the value then holds for this run only).

export function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage full or disabled: the in-memory state stays authoritative.
  }
}

export function removeKey(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // As for writeKey.
  }
}

/// Rounds halves upward and clamps; the shared rule of every stored size.
export function clampRound(value: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, Math.round(value)));
}

export const STORAGE_KEYS = {
  splitRatios: 'korvane.splitRatios.v1',
  followMode: 'korvane.followMode.v1',
  fileTreeOpen: 'korvane.fileTreeOpen.v1',
  fileTreeWidth: 'korvane.fileTreeWidth.v1',
  pinColWidth: 'korvane.pinColWidth.v1',
  railOpen: 'korvane.railOpen.v1',
  settings: 'korvane.settings.v1',
} as const;

export interface SplitRatios {
  right: number;
  bottom: number;
}

export function clampRatio(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 0.5;
  return Math.min(0.85, Math.max(0.15, n));
}

export function parseSplitRatios(text: string | null): SplitRatios {
  if (text === null) return { right: 0.5, bottom: 0.5 };
  try {
    const v: unknown = JSON.parse(text);
    const o = typeof v === 'object' && v !== null ? (v as Record<string, unknown>) : {};
    return { right: clampRatio(o.right), bottom: clampRatio(o.bottom) };
  } catch {
    return { right: 0.5, bottom: 0.5 };
  }
}

/// A switch stored as "1"/"0".
export function parseSwitch(text: string | null, whenAbsent: boolean): boolean {
  return text === null ? whenAbsent : text === '1';
}

function decimal(text: string | null): number | null {
  if (text === null || text.trim() === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

export function parseFileTreeWidth(text: string | null): number {
  const n = decimal(text);
  return n !== null && n >= 160 ? Math.min(560, n) : 240;
}

export function parsePinColWidth(text: string | null): number {
  const n = decimal(text);
  return n !== null && n >= 260 ? Math.min(900, n) : 0;
}
