// The terminal font-size keys: Ctrl (standing for ⌘ on Linux) with + / − / 0.
import { useSettings } from '../store';

export type FontShortcut = 'larger' | 'smaller' | 'reset';

export interface FontKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function fontShortcut(e: FontKey): FontShortcut | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  // Semicolon with Shift is the "+" key of Japanese layouts.
  if (e.key === '+' || e.key === '=' || e.code === 'Equal' || (e.code === 'Semicolon' && e.shiftKey)) return 'larger';
  if (e.key === '-' || e.key === '_' || e.code === 'Minus') return 'smaller';
  if (e.key === '0' || e.code === 'Digit0') return 'reset';
  return null;
}

/// Form controls keep these keys; the terminal's own input element does not count as one.
export function isFormControl(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.classList.contains('xterm-helper-textarea')) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName) || target.closest('.cm-editor') !== null;
}

export function onFontKey(e: KeyboardEvent): void {
  if (isFormControl(e.target)) return;
  const which = fontShortcut(e);
  if (!which) return;
  const s = useSettings.getState();
  if (which === 'larger') {
    console.log('[korvane] font + shortcut');
    s.bumpTerminalFontSize(1);
  } else if (which === 'smaller') {
    console.log('[korvane] font - shortcut');
    s.bumpTerminalFontSize(-1);
  } else {
    console.log('[korvane] font 0 shortcut');
    s.resetTerminalFontSize();
  }
  e.preventDefault();
  e.stopPropagation();
}

/// Registers the keys on the window, in the capture phase; answers the remover.
export function installFontShortcuts(): () => void {
  window.addEventListener('keydown', onFontKey, true);
  return () => window.removeEventListener('keydown', onFontKey, true);
}
