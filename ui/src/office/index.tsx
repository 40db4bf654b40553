// The virtual office and its top-bar toggle.
import { useState } from 'react';
import { Icon } from '../stage/Icon';
import { trackUiAction } from '../analytics/track';
import { VirtualOffice } from './VirtualOffice';

export { officeTakesKey } from './VirtualOffice';
export { characterBook, pickAgent } from './characters';

/// The toggle button and, while on, the overlay.
export function OfficeToggle() {
  const [open, setOpen] = useState(false);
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
          setOpen((v) => !v);
        }}
      >
        <Icon name="globe" />
        <span className="vo-new">NEW</span>
      </button>
      {open && <VirtualOffice onClose={() => setOpen(false)} />}
    </>
  );
}
