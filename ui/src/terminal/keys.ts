// What a key press in a terminal means, before the emulator sees it.
//
// On Linux, Control plays the part of the Command key: Ctrl+C copies when the terminal has a
// selection and otherwise reaches the program as an interrupt. Following the Linux terminal
// convention, Ctrl+Shift+C copies (never interrupts) and Ctrl+Shift+V pastes; plain Ctrl+V stays
// the program's (literal next in most shells).

export type KeyAction = 'office-navigate' | 'copy' | 'paste' | 'swallow' | 'emulator';

export interface KeyLike {
  type: string;
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const ARROWS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']);

export function isCommand(e: KeyLike): boolean {
  return e.ctrlKey || e.metaKey;
}

export function classifyKey(e: KeyLike, hasSelection: boolean, officeOpen: boolean): KeyAction {
  const cmd = isCommand(e) && !e.altKey;
  const key = e.key.toLowerCase();
  if (cmd && ARROWS.has(e.key) && !e.shiftKey && officeOpen) return e.type === 'keydown' ? 'office-navigate' : 'swallow';
  if (cmd && key === 'c') {
    if (hasSelection) return e.type === 'keydown' ? 'copy' : 'swallow';
    return e.shiftKey ? 'swallow' : 'emulator';
  }
  if (cmd && e.shiftKey && key === 'v') return e.type === 'keydown' ? 'paste' : 'swallow';
  return 'emulator';
}
