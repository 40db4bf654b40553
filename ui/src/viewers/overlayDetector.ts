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

/// Whether a batch of changes brought an overlay in: an added element that is or holds one, or an
/// element whose class or role now makes it one. Only the changed nodes are looked at, so typing
/// in a large page does not search the whole document on every key.
export function overlayAppeared(records: readonly MutationRecord[]): boolean {
  for (const r of records) {
    if (r.type === 'attributes') {
      if (r.target instanceof Element && r.target.matches(OVERLAY_SELECTORS)) return true;
      continue;
    }
    for (const node of r.addedNodes) {
      if (node instanceof Element && (node.matches(OVERLAY_SELECTORS) || hasOverlay(node))) return true;
    }
  }
  return false;
}

/// Whether every change lies inside a terminal's own elements: the emulators redraw their rows
/// every frame while output flows, and none of that can open or close an overlay, so such a
/// batch is not looked at.
export function onlyInsideTerminals(records: readonly MutationRecord[]): boolean {
  return records.every((r) => r.target instanceof Element && r.target.closest('.xterm') !== null);
}

/// Runs for the page's whole life (the main window shell installs it once). While no overlay is
/// open only what changed is examined; while one is, any change may have closed it, so the
/// document is searched again. The terminals' own redraws are left out either way.
export function useOverlayDetector(): void {
  useEffect(() => {
    const store = useSessionStore.getState;
    store().setOverlayDetected(hasOverlay(document));
    const observer = new MutationObserver((records) => {
      if (onlyInsideTerminals(records)) return;
      if (store().overlayDetected) store().setOverlayDetected(hasOverlay(document));
      else if (overlayAppeared(records)) store().setOverlayDetected(true);
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'role'] });
    return () => observer.disconnect();
  }, []);
}
