// Menus, pop-ups and drawers that do not register as overlays are found by what they look like,
// so that the native views step aside under them too.
import { useEffect } from 'react';
import { useSessionStore } from '../store';

export const OVERLAY_SELECTORS = [
  '.plugin-lib-overlay',
  '.ns-picker-overlay',
  '.updater-overlay',
  '.dev-picker-overlay',
  '.shortcut-drawer.open',
  '.browser-fav-menu',
  '.plugin-tab-menu',
  '.plugin-icon-pop',
  '.gmail-drawer.fixed',
  '[role="dialog"]',
].join(', ');

export function hasOverlay(root: ParentNode): boolean {
  return root.querySelector(OVERLAY_SELECTORS) !== null;
}

/// Whether every change lies inside a terminal's own elements: the emulators redraw their rows
/// every frame while output flows, and none of that can open or close an overlay, so the page is
/// not searched for one on their account.
export function onlyInsideTerminals(records: readonly MutationRecord[]): boolean {
  return records.every((r) => r.target instanceof Element && r.target.closest('.xterm') !== null);
}

/// Runs for the page's whole life (the main window shell installs it once).
export function useOverlayDetector(): void {
  useEffect(() => {
    const check = () => useSessionStore.getState().setOverlayDetected(hasOverlay(document));
    check();
    const observer = new MutationObserver((records) => {
      if (!onlyInsideTerminals(records)) check();
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'role'] });
    return () => observer.disconnect();
  }, []);
}
