// The global key handler's rules: what one key press means, decided from the press and a few
// facts of the page. The first rule that applies decides.
//
// On Linux, Control plays the part of ⌘. A terminal program needs its Control keys, though
// (Ctrl+W deletes a word, Ctrl+R searches the history, Ctrl+D ends input, Ctrl+arrows move by
// word), so while a terminal has the focus a Control+letter or Control+arrow reaches the program
// and the shortcut is Control+Shift+key, the Linux terminal habit (Ctrl+Shift+T, Ctrl+Shift+W).
// Shortcuts whose key already has Shift (⌘⇧D, window snapping) act only outside terminals.

export type Arrow = 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown';

export interface KeyPress {
  key: string;
  code: string;
  keyCode?: number;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export interface KeyContext {
  /// The virtual office is open (an element of class "vo-overlay" exists).
  officeOpen: boolean;
  /// The focused element is a text field, editor or frame outside any terminal.
  inTextField: boolean;
  /// The focused element is inside a terminal.
  inTerminal: boolean;
  /// The press was re-dispatched from a native hotkey (the in-app browser held the keyboard).
  native: boolean;
  viewMode: 'main' | 'tile';
}

export type SnapMode = 'max' | 'leftHalf' | 'rightHalf' | 'left23' | 'right23';

export type TableName =
  'skip' | 'new' | 'dup' | 'pin' | 'kill' | 'drawer' | 'resume' | 'shell' | 'follow' | 'filetree' | 'rail' | 'stay' | 'prev' | 'next' | 'tile';

export type KeyAction =
  | { type: 'cycle-tab'; dir: 1 | -1 }
  | { type: 'office-navigate'; key: Arrow }
  | { type: 'blur' }
  | { type: 'snap'; mode: SnapMode }
  | { type: 'scroll'; amount: 1 | -1; unit: 'line' | 'page' }
  | { type: 'tile-move'; arrow: Arrow }
  | { type: 'focus-cycle'; dir: 1 | -1 }
  | { type: 'font'; which: 'larger' | 'smaller' | 'reset' }
  | { type: 'dup-choose' }
  | { type: 'table'; name: TableName };

/// consume: the press's default is cancelled and it travels no further.
export interface KeyDecision {
  consume: boolean;
  action: KeyAction | null;
}

const PASS: KeyDecision = { consume: false, action: null };
const consumed = (action: KeyAction | null): KeyDecision => ({ consume: true, action });

const CODE_ARROWS: Record<string, Arrow> = { ArrowLeft: 'ArrowLeft', ArrowRight: 'ArrowRight', ArrowUp: 'ArrowUp', ArrowDown: 'ArrowDown' };
const LEGACY_ARROWS: Record<number, Arrow> = { 37: 'ArrowLeft', 38: 'ArrowUp', 39: 'ArrowRight', 40: 'ArrowDown' };

export function arrowOf(e: Pick<KeyPress, 'key' | 'code' | 'keyCode'>): Arrow | null {
  return CODE_ARROWS[e.key] ?? CODE_ARROWS[e.code] ?? (e.keyCode !== undefined ? LEGACY_ARROWS[e.keyCode] : undefined) ?? null;
}

const isLetter = (e: KeyPress) => /^[a-z]$/i.test(e.key) || /^Key[A-Z]$/.test(e.code);

/// A Control press that a program in a terminal can receive: Control with a letter or an arrow.
export function terminalOwns(e: KeyPress): boolean {
  return e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey && (isLetter(e) || arrowOf(e) !== null);
}

const TABLE: Record<string, TableName> = {
  '.': 'skip',
  n: 'new',
  d: 'dup',
  p: 'pin',
  w: 'kill',
  k: 'drawer',
  r: 'resume',
  t: 'shell',
  m: 'follow',
  b: 'filetree',
  l: 'rail',
  s: 'stay',
};

export function decideKey(input: KeyPress, ctx: KeyContext): KeyDecision {
  // A plain copy: a KeyboardEvent's fields are getters on its prototype, which spreading drops.
  let e: KeyPress = {
    key: input.key,
    code: input.code,
    keyCode: input.keyCode,
    metaKey: input.metaKey,
    ctrlKey: input.ctrlKey,
    altKey: input.altKey,
    shiftKey: input.shiftKey,
  };
  const arrow = arrowOf(e);

  // 1. Tab cycling of the plugin tabs, even inside text fields.
  if (e.key === 'Tab' && (e.altKey || e.ctrlKey) && !e.metaKey) return consumed({ type: 'cycle-tab', dir: e.shiftKey ? -1 : 1 });

  // 2. The virtual office takes ⌘ with an arrow.
  if ((e.metaKey || e.ctrlKey) && arrow && !e.shiftKey && !e.altKey && ctx.officeOpen) return consumed({ type: 'office-navigate', key: arrow });

  // 3. Text fields keep their keys; Escape leaves them.
  if (ctx.inTextField) return e.key === 'Escape' ? { consume: false, action: { type: 'blur' } } : PASS;

  // The terminal's own Control keys, and Control+Shift standing for ⌘ there.
  if (ctx.inTerminal && !ctx.native && e.ctrlKey && !e.metaKey) {
    if (terminalOwns(e)) return PASS;
    if (e.shiftKey && (isLetter(e) || arrow)) {
      if (e.altKey) return PASS;
      e = { ...e, shiftKey: false, key: e.key.length === 1 ? e.key.toLowerCase() : e.key };
    }
  }

  // Control stands for ⌘; "with ⌃" then only means both keys at once.
  const cmd = e.metaKey || e.ctrlKey;
  const extraCtrl = e.metaKey && e.ctrlKey;

  // 4. Window snapping.
  if (cmd && e.shiftKey && !extraCtrl && (arrow === 'ArrowLeft' || arrow === 'ArrowRight' || arrow === 'ArrowUp')) {
    if (arrow === 'ArrowUp') return consumed({ type: 'snap', mode: 'max' });
    if (e.altKey) return consumed({ type: 'snap', mode: arrow === 'ArrowLeft' ? 'left23' : 'right23' });
    return consumed({ type: 'snap', mode: arrow === 'ArrowLeft' ? 'leftHalf' : 'rightHalf' });
  }

  // 5. Scrolling the terminal by a line, or a page with ⌘.
  if (e.shiftKey && !e.altKey && !extraCtrl && (arrow === 'ArrowUp' || arrow === 'ArrowDown')) {
    return consumed({ type: 'scroll', amount: arrow === 'ArrowUp' ? -1 : 1, unit: cmd ? 'page' : 'line' });
  }

  // 6.
  if (!cmd && !e.altKey) return PASS;

  // 7. ⌥ with an arrow moves the focus.
  if (e.altKey && !cmd) {
    if (e.shiftKey || !arrow) return PASS;
    if (ctx.viewMode === 'tile') return consumed({ type: 'tile-move', arrow });
    if (arrow === 'ArrowLeft') return consumed({ type: 'focus-cycle', dir: -1 });
    if (arrow === 'ArrowRight') return consumed({ type: 'focus-cycle', dir: 1 });
    return consumed(null);
  }

  // 8. Terminal font size.
  if (!e.altKey) {
    if (e.key === '+' || e.key === '=' || e.code === 'Equal' || (e.code === 'Semicolon' && e.shiftKey)) return consumed({ type: 'font', which: 'larger' });
    if (e.key === '-' || e.key === '_' || e.code === 'Minus') return consumed({ type: 'font', which: 'smaller' });
    if (e.key === '0' || e.code === 'Digit0') return consumed({ type: 'font', which: 'reset' });
  }

  // 9. Duplicate with a choice of agent.
  if (e.shiftKey && !e.altKey && e.key.toLowerCase() === 'd') return consumed({ type: 'dup-choose' });

  // 10.
  if (e.shiftKey || e.altKey) return PASS;

  // 11. The table.
  if (arrow === 'ArrowLeft') return consumed({ type: 'table', name: 'prev' });
  if (arrow === 'ArrowRight') return consumed({ type: 'table', name: 'next' });
  if (arrow === 'ArrowUp' || arrow === 'ArrowDown') return consumed({ type: 'table', name: 'tile' });
  const name = TABLE[e.key.toLowerCase()] ?? (e.code === 'Period' ? 'skip' : undefined);
  return name ? consumed({ type: 'table', name }) : PASS;
}
