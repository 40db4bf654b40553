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

/// Whether the changes can have brought an overlay in while none was shown: one of the added
/// elements is or holds one, or an element took the class or role of one. Looking at what changed
/// instead of the whole page keeps typing into a large document from searching it per key.
export function mayAddOverlay(records: readonly MutationRecord[]): boolean {
  for (const r of records) {
    if (r.type === 'attributes') {
      if (r.target instanceof Element && r.target.matches(OVERLAY_SELECTORS)) return true;
      continue;
    }
    for (const n of r.addedNodes) {
      if (n instanceof Element && (n.matches(OVERLAY_SELECTORS) || hasOverlay(n))) return true;
    }
  }
  return false;
}

/// Runs for the page's whole life (the main window shell installs it once).
export function useOverlayDetector(): void {
  useEffect(() => {
    let shown = false;
    const check = (records?: MutationRecord[]) => {
      // While one is shown any change may have taken it away, so the page is looked at again.
      if (!shown && records && !mayAddOverlay(records)) return;
      shown = hasOverlay(document);
      useSessionStore.getState().setOverlayDetected(shown);
    };
    check();
    const observer = new MutationObserver(check);
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'role'] });
    return () => observer.disconnect();
  }, []);
}
