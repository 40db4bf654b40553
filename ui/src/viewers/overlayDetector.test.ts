import { describe, expect, it } from 'vitest';
import { hasOverlay, onlyInsideTerminals, overlayAppeared } from './overlayDetector';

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

  it('looks again for any change outside the terminals, and not for their own redraws', async () => {
    document.body.innerHTML = '<div class="term-wrapper"><div class="xterm"><div class="xterm-rows"><div></div></div></div></div><main></main>';
    const batches: boolean[] = [];
    const observer = new MutationObserver((records) => batches.push(onlyInsideTerminals(records)));
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'role'] });
    const row = document.querySelector('.xterm-rows > div') as HTMLElement;
    const settle = () => new Promise((r) => setTimeout(r, 0));
    row.replaceChildren(document.createElement('span'));
    row.className = 'xterm-cursor';
    await settle();
    // A terminal redraw batched with a change elsewhere still counts as a change elsewhere.
    row.replaceChildren();
    document.querySelector('main')?.append(Object.assign(document.createElement('div'), { className: 'plugin-lib-overlay' }));
    await settle();
    // The wrapper itself moving (a pane taking the terminal) is outside the emulator.
    document.querySelector('main')?.append(document.querySelector('.term-wrapper') as Element);
    await settle();
    observer.disconnect();
    expect(batches).toEqual([true, false, false]);
  });
});

describe('overlay detector on changes', () => {
  const changes = async (root: HTMLElement, act: () => void) => {
    const seen: MutationRecord[] = [];
    const observer = new MutationObserver((r) => seen.push(...r));
    observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'role'] });
    act();
    await Promise.resolve();
    observer.disconnect();
    return overlayAppeared(seen);
  };

  it('sees an overlay brought in by an addition deep or shallow, or by a class or role change', async () => {
    const cases: Array<[string, (root: HTMLElement) => void, boolean]> = [
      ['dialog added', (root) => root.append(Object.assign(document.createElement('div'), { className: 'ns-picker-overlay' })), true],
      ['dialog inside an added subtree', (root) => (root.innerHTML = '<div><p><section role="dialog"></section></p></div>'), true],
      ['drawer opened by its class', (root) => root.querySelector('.shortcut-drawer')!.classList.add('open'), true],
      ['role set on a plain element', (root) => root.querySelector('p')!.setAttribute('role', 'dialog'), true],
      ['typing: text and plain spans', (root) => root.querySelector('p')!.append('x', document.createElement('span')), false],
      ['an unrelated class change', (root) => root.querySelector('p')!.classList.add('cm-active'), false],
    ];
    for (const [name, act, want] of cases) {
      const root = document.createElement('div');
      root.innerHTML = '<div class="shortcut-drawer"></div><p>text</p>';
      document.body.append(root);
      expect(await changes(root, () => act(root)), name).toBe(want);
      root.remove();
    }
  });
});
