// The one global key handler, on the window in the capture phase so that it sees every key
// before the focused element does, and the re-dispatch of the native side's hotkeys.
import { decideKey, type KeyContext } from './decide';
import { runKeyAction, type KeyEffects } from './effects';

/// Marks a press re-dispatched from "native://hotkey": the in-app browser held the keyboard, so
/// whatever element of the page has the focus, the press did not come from a terminal.
const NATIVE = '__korvaneNative';
/// A press the handler already acted on; the terminal's own key hook leaves it alone.
const HANDLED = '__korvaneOfficeHandled';

const TEXT_INPUTS = '.cm-editor, .editor-viewer, .milkdown, .ProseMirror, .md-editor, .note-tab, .composer-field';

/// Whether the focused element keeps its keys: a text field, choice list, frame or editor that
/// is not a terminal's own input.
export function isTextTarget(el: Element | null): boolean {
  if (!el || el === document.body || el.closest('.xterm')) return false;
  if ((el instanceof HTMLElement && el.isContentEditable) || el.closest('[contenteditable]:not([contenteditable="false"])')) return true;
  if (['INPUT', 'TEXTAREA', 'SELECT', 'IFRAME'].includes(el.tagName)) return true;
  return el.closest(TEXT_INPUTS) !== null;
}

export function contextOf(e: KeyboardEvent, viewMode: 'main' | 'tile'): KeyContext {
  const active = document.activeElement;
  const native = Boolean((e as KeyboardEvent & Record<string, unknown>)[NATIVE]);
  return {
    // Looked up only for the keys that ask: the search goes through the whole page, which holds
    // a long note's editors, on every key typed.
    get officeOpen() {
      return document.querySelector('.vo-overlay') !== null;
    },
    inTextField: !native && isTextTarget(active),
    inTerminal: !native && active !== null && active.closest('.xterm') !== null,
    native,
    viewMode,
  };
}

export function onKeyDown(e: KeyboardEvent, fx: KeyEffects): void {
  if (fx.preempt?.(e)) {
    e.preventDefault();
    e.stopPropagation();
    return;
  }
  const decision = decideKey(e, contextOf(e, fx.state().viewMode));
  if (decision.consume) {
    e.preventDefault();
    e.stopPropagation();
    (e as KeyboardEvent & Record<string, unknown>)[HANDLED] = true;
  }
  if (decision.action) runKeyAction(decision.action, fx);
}

export function installGlobalKeys(fx: KeyEffects): () => void {
  const listener = (e: KeyboardEvent) => onKeyDown(e, fx);
  window.addEventListener('keydown', listener, true);
  return () => window.removeEventListener('keydown', listener, true);
}

export interface NativeHotkey {
  key?: unknown;
  code?: unknown;
  meta?: unknown;
  ctrl?: unknown;
  alt?: unknown;
  shift?: unknown;
}

/// The key press a native hotkey stands for, dispatched on the window like a real one.
export function dispatchNativeHotkey(p: NativeHotkey, target: EventTarget = window): void {
  const e = new KeyboardEvent('keydown', {
    key: typeof p.key === 'string' ? p.key : '',
    code: typeof p.code === 'string' ? p.code : '',
    metaKey: p.meta === true,
    ctrlKey: p.ctrl === true,
    altKey: p.alt === true,
    shiftKey: p.shift === true,
    bubbles: true,
    cancelable: true,
  });
  Object.defineProperty(e, NATIVE, { value: true });
  target.dispatchEvent(e);
}
