import { describe, expect, it } from 'vitest';
import { decideKey, type KeyContext, type KeyPress } from './decide';

const base: KeyContext = { officeOpen: false, inTextField: false, inTerminal: false, native: false, viewMode: 'main' };

/// "C-S-n" style: C Control, M meta (Super), A Alt, S Shift; the last part is the key.
function press(combo: string, code = ''): KeyPress {
  const m = /^((?:[CMAS]-)*)(.+)$/.exec(combo) as RegExpExecArray;
  const mods = m[1] ?? '';
  const key = m[2] as string;
  const has = (x: string) => mods.includes(`${x}-`);
  const named: Record<string, string> = { left: 'ArrowLeft', right: 'ArrowRight', up: 'ArrowUp', down: 'ArrowDown', tab: 'Tab', esc: 'Escape' };
  return { key: named[key] ?? key, code, ctrlKey: has('C'), metaKey: has('M'), altKey: has('A'), shiftKey: has('S') };
}

describe('global key rules', () => {
  // key → what happens, in each of the places the focus can be.
  const cases: Array<{ keys: string; ctx?: Partial<KeyContext>; code?: string; want: unknown }> = [
    // The table, with Control standing for ⌘ outside terminals.
    { keys: 'C-n', want: { type: 'table', name: 'new' } },
    { keys: 'M-n', want: { type: 'table', name: 'new' } },
    { keys: 'C-N', want: { type: 'table', name: 'new' } },
    { keys: 'C-.', want: { type: 'table', name: 'skip' } },
    { keys: 'C->', code: 'Period', want: { type: 'table', name: 'skip' } },
    { keys: 'C-left', want: { type: 'table', name: 'prev' } },
    { keys: 'C-right', want: { type: 'table', name: 'next' } },
    { keys: 'C-up', want: { type: 'table', name: 'tile' } },
    { keys: 'C-down', want: { type: 'table', name: 'tile' } },
    { keys: 'C-x', want: null },
    { keys: 'n', want: null },
    // Shift forms outside terminals.
    { keys: 'C-S-d', want: { type: 'dup-choose' } },
    { keys: 'C-S-D', want: { type: 'dup-choose' } },
    { keys: 'C-S-n', want: null },
    { keys: 'C-S-up', want: { type: 'snap', mode: 'max' } },
    { keys: 'C-S-left', want: { type: 'snap', mode: 'leftHalf' } },
    { keys: 'C-S-right', want: { type: 'snap', mode: 'rightHalf' } },
    { keys: 'C-S-A-left', want: { type: 'snap', mode: 'left23' } },
    { keys: 'C-S-A-right', want: { type: 'snap', mode: 'right23' } },
    { keys: 'C-A-left', want: null },
    { keys: 'C-S-down', want: { type: 'scroll', amount: 1, unit: 'page' } },
    { keys: 'S-up', want: { type: 'scroll', amount: -1, unit: 'line' } },
    { keys: 'S-down', want: { type: 'scroll', amount: 1, unit: 'line' } },
    { keys: 'M-C-S-up', want: null },
    // Focus keys.
    { keys: 'A-left', want: { type: 'focus-cycle', dir: -1 } },
    { keys: 'A-right', want: { type: 'focus-cycle', dir: 1 } },
    { keys: 'A-up', want: 'consumed' },
    { keys: 'A-up', ctx: { viewMode: 'tile' }, want: { type: 'tile-move', arrow: 'ArrowUp' } },
    { keys: 'A-x', want: null },
    // Font size.
    { keys: 'C-+', want: { type: 'font', which: 'larger' } },
    { keys: 'C-=', want: { type: 'font', which: 'larger' } },
    { keys: 'C-S-:', code: 'Semicolon', want: { type: 'font', which: 'larger' } },
    { keys: 'C--', want: { type: 'font', which: 'smaller' } },
    { keys: 'C-0', want: { type: 'font', which: 'reset' } },
    // Tabs, also inside text fields.
    { keys: 'A-tab', want: { type: 'cycle-tab', dir: 1 } },
    { keys: 'C-S-tab', want: { type: 'cycle-tab', dir: -1 } },
    { keys: 'A-tab', ctx: { inTextField: true }, want: { type: 'cycle-tab', dir: 1 } },
    { keys: 'M-tab', want: null },
    // The virtual office.
    { keys: 'C-right', ctx: { officeOpen: true }, want: { type: 'office-navigate', key: 'ArrowRight' } },
    // Text fields keep their keys; Escape leaves them.
    { keys: 'C-n', ctx: { inTextField: true }, want: null },
    { keys: 'esc', ctx: { inTextField: true }, want: 'blur' },
    // A terminal keeps Control+letter and Control+arrow; Control+Shift+key is the shortcut there.
    { keys: 'C-w', ctx: { inTerminal: true }, want: null },
    { keys: 'C-r', ctx: { inTerminal: true }, want: null },
    { keys: 'C-d', ctx: { inTerminal: true }, want: null },
    { keys: 'C-left', ctx: { inTerminal: true }, want: null },
    { keys: 'C-S-W', ctx: { inTerminal: true }, want: { type: 'table', name: 'kill' } },
    { keys: 'C-S-N', ctx: { inTerminal: true }, want: { type: 'table', name: 'new' } },
    { keys: 'C-S-D', ctx: { inTerminal: true }, want: { type: 'table', name: 'dup' } },
    { keys: 'C-S-right', ctx: { inTerminal: true }, want: { type: 'table', name: 'next' } },
    { keys: 'C-S-A-left', ctx: { inTerminal: true }, want: null },
    { keys: 'C-.', ctx: { inTerminal: true }, want: { type: 'table', name: 'skip' } },
    { keys: 'C--', ctx: { inTerminal: true }, want: { type: 'font', which: 'smaller' } },
    { keys: 'S-up', ctx: { inTerminal: true }, want: { type: 'scroll', amount: -1, unit: 'line' } },
    { keys: 'M-w', ctx: { inTerminal: true }, want: { type: 'table', name: 'kill' } },
    // Copy and paste stay the terminal's.
    { keys: 'C-S-C', ctx: { inTerminal: true }, want: null },
    { keys: 'C-S-V', ctx: { inTerminal: true }, want: null },
    // A native hotkey never counts as coming from a terminal.
    { keys: 'C-l', ctx: { inTerminal: true, native: true }, want: { type: 'table', name: 'rail' } },
  ];
  it('gives each press its effect', () => {
    for (const c of cases) {
      const d = decideKey(press(c.keys, c.code), { ...base, ...c.ctx });
      const name = `${c.keys} ${JSON.stringify(c.ctx ?? {})}`;
      if (c.want === null) expect(d, name).toEqual({ consume: false, action: null });
      else if (c.want === 'consumed') expect(d, name).toEqual({ consume: true, action: null });
      else if (c.want === 'blur') expect(d, name).toEqual({ consume: false, action: { type: 'blur' } });
      else expect(d, name).toEqual({ consume: true, action: c.want });
    }
  });

  it('reads a real KeyboardEvent, whose fields live on its prototype', () => {
    const real = new KeyboardEvent('keydown', { key: 'L', code: 'KeyL', ctrlKey: true, shiftKey: true });
    expect(decideKey(real, { ...base, inTerminal: true }).action).toEqual({ type: 'table', name: 'rail' });
  });

  it('takes the arrow from the key, else the code, else the legacy key code', () => {
    const p = { key: 'Unidentified', code: '', ctrlKey: true, metaKey: false, altKey: false, shiftKey: false };
    expect(decideKey({ ...p, code: 'ArrowLeft' }, base).action).toEqual({ type: 'table', name: 'prev' });
    expect(decideKey({ ...p, keyCode: 39 }, base).action).toEqual({ type: 'table', name: 'next' });
  });
});
