import { describe, expect, it } from 'vitest';
import { hasOverlay, mayAddOverlay } from './overlayDetector';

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

  it('looks again only when a change can have brought an overlay in', async () => {
    const root = document.createElement('div');
    root.innerHTML = '<div class="editor"><p>text</p></div><div class="drawer shortcut-drawer"></div>';
    document.body.append(root);
    const seen: MutationRecord[][] = [];
    const observer = new MutationObserver((records) => seen.push(records));
    observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'role'] });
    const after = async (change: () => void) => {
      change();
      await Promise.resolve();
      return mayAddOverlay(seen.splice(0).flat());
    };
    const p = root.querySelector('p')!;
    const rows: Array<[string, () => void, boolean]> = [
      ['typing in a page', () => p.append(document.createElement('span'), 'more'), false],
      ['a class that is no overlay', () => p.classList.add('selected'), false],
      ['an overlay added', () => root.append(Object.assign(document.createElement('div'), { className: 'ns-picker-overlay' })), true],
      ['a block holding a dialog added', () => root.insertAdjacentHTML('beforeend', '<div><section role="dialog"></section></div>'), true],
      ['a drawer opened', () => root.querySelector('.drawer')!.classList.add('open'), true],
    ];
    for (const [what, change, want] of rows) expect(await after(change), what).toBe(want);
    observer.disconnect();
    root.remove();
  });
});
