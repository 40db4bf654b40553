import { useEffect, useState } from 'react';
import { useSessionStore } from '../store';
import { SettingsPanel } from './SettingsPanel';
import { ShortcutGuide } from '../keys/ShortcutGuide';

/// The right-side drawer: the shortcut list or the settings. Always mounted.
export function SettingsDrawer() {
  const mode = useSessionStore((s) => s.drawerMode);
  const width = useSessionStore((s) => s.drawerWidth);
  const [dragging, setDragging] = useState(false);
  const open = mode !== null;

  // While open the drawer counts as an overlay, which hides the native browser view under it.
  useEffect(() => {
    if (!open) return;
    useSessionStore.getState().pushOverlay();
    return () => useSessionStore.getState().popOverlay();
  }, [open]);

  const startResize = (e: React.MouseEvent) => {
    e.preventDefault();
    setDragging(true);
    document.body.classList.add('resizing');
    document.body.style.cursor = 'col-resize';
    const onMove = (ev: MouseEvent) => useSessionStore.getState().setDrawerWidth(window.innerWidth - ev.clientX);
    const onUp = () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
      document.body.classList.remove('resizing');
      document.body.style.cursor = '';
      setDragging(false);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
  };

  const settings = mode === 'settings';
  return (
    <aside
      className={`shortcut-drawer${open ? ' open' : ''}${dragging ? ' dragging' : ''}`}
      style={{ ['--drawer-width' as string]: `${width}px` }}
      aria-hidden={!open}
    >
      {open && <div className="drawer-resize" title="ドラッグして幅を変更" onMouseDown={startResize} />}
      <header className="drawer-header">
        <span className="drawer-title">{settings ? '設定' : 'キーボードショートカット'}</span>
        <button
          type="button"
          className="pane-btn"
          title={settings ? '閉じる' : '閉じる (Ctrl+K)'}
          onClick={() => useSessionStore.getState().setDrawerMode(null)}
        >
          ×
        </button>
      </header>
      {/* The guide's choice of all keys is forgotten when the drawer closes: it mounts anew. */}
      <div className="drawer-body">{settings ? <SettingsPanel /> : open && <ShortcutGuide />}</div>
    </aside>
  );
}
