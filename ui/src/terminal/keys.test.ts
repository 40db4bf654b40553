// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { classifyKey, type KeyAction } from './keys';

const key = (k: string, mods: Partial<Record<'ctrl' | 'meta' | 'alt' | 'shift', boolean>> = {}, type = 'keydown') => ({
  type,
  key: k,
  ctrlKey: !!mods.ctrl,
  metaKey: !!mods.meta,
  altKey: !!mods.alt,
  shiftKey: !!mods.shift,
});

describe('terminal key handling on Linux', () => {
  const cases: Array<[string, ReturnType<typeof key>, boolean, boolean, KeyAction]> = [
    ['Ctrl+C with a selection copies', key('c', { ctrl: true }), true, false, 'copy'],
    ['Ctrl+C without a selection is an interrupt', key('c', { ctrl: true }), false, false, 'emulator'],
    ['Ctrl+Shift+C copies', key('C', { ctrl: true, shift: true }), true, false, 'copy'],
    ['Ctrl+Shift+C without a selection sends nothing', key('C', { ctrl: true, shift: true }), false, false, 'swallow'],
    ['key-up of a copy is swallowed too', key('c', { ctrl: true }, 'keyup'), true, false, 'swallow'],
    ['Ctrl+Alt+C is the program’s', key('c', { ctrl: true, alt: true }), true, false, 'emulator'],
    ['Ctrl+Shift+V pastes', key('V', { ctrl: true, shift: true }), false, false, 'paste'],
    ['Ctrl+V stays the program’s', key('v', { ctrl: true }), false, false, 'emulator'],
    ['Ctrl+→ in the office navigates', key('ArrowRight', { ctrl: true }), false, true, 'office-navigate'],
    ['Ctrl+→ without the office goes to the program', key('ArrowRight', { ctrl: true }), false, false, 'emulator'],
    ['Ctrl+Shift+→ in the office goes to the program', key('ArrowRight', { ctrl: true, shift: true }), false, true, 'emulator'],
    ['plain c is typing', key('c'), true, false, 'emulator'],
  ];
  it('decides before the emulator', () => {
    for (const [name, ev, sel, office, want] of cases) expect(classifyKey(ev, sel, office), name).toBe(want);
  });
});
