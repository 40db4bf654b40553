import { describe, expect, it, vi } from 'vitest';
import { BOXES, devPreviewArea, layoutTitle, movedBox, nextLayout, parseBox, readBox, resizedBox, writeBox } from './layout';

const R = { right: 0.5, bottom: 0.5 };
const WIN = { width: 1280, height: 800 };
const SLOT = { left: 100, top: 44, width: 1000, height: 836 };

describe('layout cycle', () => {
  it('goes round four layouts and leaves the drawer for floating', () => {
    expect(['floating', 'split-right', 'split-bottom', 'fullscreen', 'drawer', 'nonsense'].map(nextLayout)).toEqual([
      // An unknown layout counts as floating, as an absent one does.
      'split-right',
      'split-bottom',
      'fullscreen',
      'floating',
      'floating',
      'split-right',
    ]);
    expect(layoutTitle('split-right')).toBe('レイアウト: 右分割 (クリックで切替)');
  });
});

describe('floating boxes', () => {
  it('reads stored boxes by their rules', () => {
    const rows: Array<[string, keyof typeof BOXES, string | null, object]> = [
      ['a Markdown box with only a width', 'markdown', '{"width": 10}', { right: 16, top: 280, width: 280, height: 360 }],
      ['a dev-preview box of width 265 stays', 'devPreview', '{"right":1,"top":2,"width":265,"height":200}', { right: 1, top: 2, width: 265, height: 200 }],
      ['missing', 'editor', null, BOXES.editor.defaults],
      ['not JSON', 'terminal', '{oops', BOXES.terminal.defaults],
      ['wrong types', 'cic', '{"right":"x","top":null,"width":true,"height":1e3}', { right: 16, top: 16, width: 360, height: 1000 }],
    ];
    for (const [name, kind, text, want] of rows) expect(parseBox(text, BOXES[kind]), name).toEqual(want);
  });

  it('keeps each viewer box under its own key, and the box in memory when storage refuses', () => {
    localStorage.clear();
    const box = { right: 40, top: 90, width: 500, height: 300 };
    writeBox(BOXES.cic, box);
    expect(readBox(BOXES.cic)).toEqual(box);
    expect(readBox(BOXES.devPreview)).toEqual(BOXES.devPreview.defaults);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('disabled');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(readBox(BOXES.cic)).toEqual(BOXES.cic.defaults);
    expect(() => writeBox(BOXES.cic, box)).not.toThrow();
  });

  it('moves stop at the pane edges and resizes keep their least size', () => {
    const start = { right: 16, top: 80, width: 480, height: 340 };
    expect(movedBox(start, 5000, -5000)).toEqual({ right: 0, top: 0, width: 480, height: 340 });
    expect(movedBox(start, -10, 10)).toEqual({ right: 26, top: 90, width: 480, height: 340 });
    // The first resize step raises a box read at 265 to the resizing minimum of 280.
    expect(resizedBox({ ...start, width: 265 }, 1, 0, BOXES.devPreview).width).toBe(280);
    expect(resizedBox(start, 100, -1000, BOXES.devPreview)).toEqual({ right: 16, top: 80, width: 380, height: 220 });
  });
});

describe('dev preview rectangle', () => {
  const box = { right: 16, top: 80, width: 480, height: 340 };
  it('places the webview in each layout', () => {
    const rows: Array<[string, string, typeof SLOT | null, object | null]> = [
      ['floating', 'floating', SLOT, { x: 1100 - 16 - 480, y: 44 + 36 + 80 + 36, w: 480, h: 340 - 50 }],
      ['floating without a slot', 'floating', null, { x: 1280 - 16 - 480, y: 44 + 80 + 36, w: 480, h: 290 }],
      ['fullscreen', 'fullscreen', SLOT, { x: 100, y: 44 + 72, w: 1000, h: 836 - 72 }],
      ['split-right', 'split-right', SLOT, { x: 600, y: 116, w: 500, h: 764 }],
      // floor((836 - 36) × 0.5) − 36 = 364
      ['split-bottom', 'split-bottom', SLOT, { x: 100, y: 44 + 836 - 400 + 36, w: 1000, h: 364 }],
      ['drawer', 'drawer', SLOT, { x: 800, y: 80, w: 480, h: 720 }],
      ['split without a slot', 'split-right', null, null],
      ['fullscreen without a slot', 'fullscreen', null, null],
      ['anything else floats', 'sideways', SLOT, { x: 604, y: 196, w: 480, h: 290 }],
    ];
    for (const [name, layout, slot, want] of rows) expect(devPreviewArea(layout, box, slot, R, WIN), name).toEqual(want);
  });

  it('clips a floating frame dragged out of the pane', () => {
    // Far left and up: cut at the pane body's left edge and below the pane header.
    const out = devPreviewArea('floating', { right: 900, top: 0, width: 480, height: 340 }, { left: 100, top: 44, width: 1000, height: 300 }, R, WIN);
    expect(out).toEqual({ x: 100, y: 44 + 36 + 36, w: 480 - 380, h: 300 - 72 });
    const above = devPreviewArea('floating', { right: 16, top: -200, width: 480, height: 340 }, SLOT, R, WIN);
    expect(above?.y).toBe(44 + 36);
    expect(above?.h).toBe(290 - 164);
  });
});
