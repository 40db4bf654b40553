// The full-window media viewer over the whole page.
import './media.css';
import { useEffect } from 'react';
import { useMediaOverlay, useSessionStore } from '../store';
import { MediaGallery } from './MediaGallery';

export function MediaOverlay() {
  const open = useMediaOverlay((s) => s.open);
  const items = useMediaOverlay((s) => s.items);
  const close = useMediaOverlay((s) => s.closeMedia);
  useEffect(() => {
    if (!open) return;
    useSessionStore.getState().pushOverlay();
    return () => useSessionStore.getState().popOverlay();
  }, [open]);
  if (!open) return null;
  return (
    <div className="media-overlay" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <MediaGallery items={items} autoFocus onClose={close} />
    </div>
  );
}
