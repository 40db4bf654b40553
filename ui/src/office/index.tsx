// The virtual office and its top-bar toggle.
import { lazy, Suspense, useSyncExternalStore } from 'react';
import { Icon } from '../common/Icon';
import { trackUiAction } from '../analytics/track';
// The toggle's own styles live with the office's: the sheet stays in the main one.
import './office.css';

// The office is a chunk of its own, loaded the first time it opens.
const VirtualOffice = lazy(() => import('./VirtualOffice').then((m) => ({ default: m.VirtualOffice })));

export { officeTakesKey } from './officeKeys';
export { characterBook, pickAgent } from './characters';

// Whether the office is open, for the workspace it covers: the application keeps that workspace
// out of rendering meanwhile.
let officeOpen = false;
const openListeners = new Set<() => void>();
function setOfficeOpen(open: boolean) {
  if (open === officeOpen) return;
  officeOpen = open;
  for (const fn of openListeners) fn();
}
const subscribeOpen = (fn: () => void) => {
  openListeners.add(fn);
  return () => openListeners.delete(fn);
};

/// True while the office overlay is open.
export const useOfficeOpen = () => useSyncExternalStore(subscribeOpen, () => officeOpen);

/// The toggle button and, while on, the overlay.
export function OfficeToggle() {
  const open = useOfficeOpen();
  return (
    <>
      <button
        type="button"
        className={open ? 'keyboard-btn virtual-office-toggle is-on' : 'keyboard-btn virtual-office-toggle'}
        title={open ? 'バーチャルオフィスを閉じる' : 'バーチャルオフィス — 全セッションを空間で俯瞰'}
        aria-label="バーチャルオフィス"
        aria-pressed={open}
        aria-expanded={open}
        onClick={() => {
          trackUiAction('office', 'click');
          setOfficeOpen(!officeOpen);
        }}
      >
        <Icon name="globe" />
        <span className="vo-new">NEW</span>
      </button>
      {open && (
        <Suspense fallback={null}>
          <VirtualOffice onClose={() => setOfficeOpen(false)} />
        </Suspense>
      )}
    </>
  );
}
