// The terminal emulator (xterm and the host around it, a third of the page's script) is a chunk
// of its own: the first screen shows no terminal. It loads when a terminal is first shown, or
// once the first screen is painted, whichever comes first. Until then no session has a
// terminal, so the calls below have nothing to act on.
import { terminalTheme, useSettings, type TerminalThemeId } from '../store';

import type { BufferLines } from './terminalHost';

type Host = typeof import('./terminalHost');

let loaded: Host | null = null;
let loading: Promise<Host> | null = null;
// A session asked to take the focus before its terminal existed.
let focusWanted: string | null = null;

/// The terminal host, loading it on first call; a failed load is tried again on the next call.
export function load(): Promise<Host> {
  loading ??= import('./terminalHost').then(
    (m) => (loaded = m),
    (err: unknown) => {
      loading = null;
      throw err;
    },
  );
  return loading;
}

/// The terminal host when it has loaded, else null.
export function loadedHost(): Host | null {
  return loaded;
}

/// Whether `id` asked for the focus before its terminal existed (asked once).
export function takeFocusWish(id: string): boolean {
  if (focusWanted !== id) return false;
  focusWanted = null;
  return true;
}

export function focus(id: string): void {
  if (loaded) loaded.focus(id);
  else focusWanted = id;
}

export function scroll(id: string, amount: number, unit: 'line' | 'page'): void {
  loaded?.scroll(id, amount, unit);
}

export function dispose(id: string): void {
  if (focusWanted === id) focusWanted = null;
  loaded?.dispose(id);
}

const NO_LINES: BufferLines = { count: 0, at: () => '' };

/// The session's buffer lines (see the host); none while the host loads.
export function bufferLines(id: string): BufferLines {
  if (loaded) return loaded.bufferLines(id);
  load().catch(() => undefined);
  return NO_LINES;
}

/// How many of the session's output bytes its terminal has parsed, a count that moves whenever its
/// screen may have changed; -1 while there is no terminal.
export function parsedBytes(id: string): number {
  return loaded?.entryOf(id)?.parsedBytes ?? -1;
}

// The terminal theme's background is a page-wide style variable (panes, viewers and the office
// paint with it before any terminal exists), set at once and kept with the settings.
function applyTermBg(id: TerminalThemeId): void {
  document.documentElement.style.setProperty('--c-term-bg', terminalTheme(id).background);
}
applyTermBg(useSettings.getState().terminalTheme);
useSettings.subscribe((next, prev) => {
  if (next.terminalTheme !== prev.terminalTheme) applyTermBg(next.terminalTheme);
});
