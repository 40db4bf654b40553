// The four terminal colour themes. Only these four colours are set on a terminal; the sixteen
// ANSI colours stay the emulator's own.

export type TerminalThemeId = 'soft-dark' | 'warm-grey' | 'light' | 'classic';

export interface TerminalTheme {
  id: TerminalThemeId;
  label: string;
  background: string;
  foreground: string;
  cursor: string;
  selectionBackground: string;
}

export const TERMINAL_THEMES: readonly TerminalTheme[] = [
  { id: 'soft-dark', label: 'ソフトダーク', background: '#1a1a20', foreground: '#d4d4d8', cursor: '#16768d', selectionBackground: '#16768d44' },
  { id: 'warm-grey', label: 'ウォームグレー', background: '#232021', foreground: '#e8e3da', cursor: '#e8a96b', selectionBackground: '#e8a96b33' },
  { id: 'light', label: 'ライト', background: '#fafaf8', foreground: '#1a1a1f', cursor: '#16768d', selectionBackground: '#16768d33' },
  { id: 'classic', label: 'クラシック (今のまま)', background: '#0e0e10', foreground: '#e4e4e7', cursor: '#e4e4e7', selectionBackground: '#e4e4e733' },
];

export function terminalTheme(id: TerminalThemeId): TerminalTheme {
  return TERMINAL_THEMES.find((t) => t.id === id) ?? TERMINAL_THEMES[1]!;
}
