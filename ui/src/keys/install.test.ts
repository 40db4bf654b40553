import { afterEach, describe, expect, it } from 'vitest';
import { createSessionStore } from '../store';
import type { KeyEffects } from './effects';
import { contextOf, dispatchNativeHotkey, installGlobalKeys, isTextTarget } from './install';

afterEach(() => {
  document.body.innerHTML = '';
});

function focusable(html: string, selector: string): HTMLElement {
  document.body.innerHTML = html;
  const el = document.querySelector(selector) as HTMLElement;
  el.tabIndex = 0;
  el.focus();
  return el;
}

describe('where the focus is', () => {
  it('tells text fields from terminals and the page', () => {
    const cases: Array<[string, string, boolean, boolean]> = [
      ['<input>', 'input', true, false],
      ['<select><option>a</option></select>', 'select', true, false],
      ['<div class="composer-field"><span>x</span></div>', 'span', true, false],
      ['<div class="note-tab"><div>x</div></div>', 'div div', true, false],
      ['<div contenteditable="true">x</div>', 'div', true, false],
      ['<div class="xterm"><textarea class="xterm-helper-textarea"></textarea></div>', 'textarea', false, true],
      ['<button>b</button>', 'button', false, false],
    ];
    for (const [html, sel, text, terminal] of cases) {
      focusable(html, sel);
      const ctx = contextOf(new KeyboardEvent('keydown', { key: 'n' }), 'main');
      expect([ctx.inTextField, ctx.inTerminal], html).toEqual([text, terminal]);
      expect(isTextTarget(document.activeElement), html).toBe(text);
    }
  });
});

describe('native hotkeys', () => {
  it("arrive as a key press on the window that never counts as the terminal's", () => {
    focusable('<div class="xterm"><textarea></textarea></div>', 'textarea');
    const store = createSessionStore();
    const before = store.getState().railOpen;
    const fx = { state: store.getState, track: () => undefined } as unknown as KeyEffects;
    const off = installGlobalKeys(fx);
    let defaultPrevented = false;
    const seen = (e: Event) => (defaultPrevented = e.defaultPrevented);
    window.addEventListener('keydown', seen, true);
    // A plain Control+L in the terminal is the program's...
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'l', code: 'KeyL', ctrlKey: true, bubbles: true, cancelable: true }));
    expect(store.getState().railOpen).toBe(before);
    // ...while the same keys from the native side toggle the rail, like a real ⌘L.
    dispatchNativeHotkey({ key: 'l', code: 'KeyL', ctrl: true });
    expect(store.getState().railOpen).toBe(!before);
    expect(defaultPrevented).toBe(true);
    dispatchNativeHotkey({ key: 'l', meta: true, ctrl: 'yes', alt: null });
    expect(store.getState().railOpen).toBe(before);
    window.removeEventListener('keydown', seen, true);
    off();
  });
});
