import { describe, expect, it } from 'vitest';
import { hasOverlay } from './overlayDetector';

describe('overlay detector', () => {
  it('finds the listed overlays and any dialog, and nothing else', () => {
    const rows: Array<[string, boolean]> = [
      ['<div class="plugin-lib-overlay"></div>', true],
      ['<div class="shortcut-drawer open"></div>', true],
      ['<div class="shortcut-drawer"></div>', false],
      ['<section role="dialog"></section>', true],
      ['<div class="gmail-drawer fixed"></div>', true],
      ['<div class="browser-fav-menu"></div>', true],
      ['<div class="pane-body"><span>x</span></div>', false],
    ];
    for (const [html, want] of rows) {
      const root = document.createElement('div');
      root.innerHTML = html;
      expect(hasOverlay(root), html).toBe(want);
    }
  });
});
