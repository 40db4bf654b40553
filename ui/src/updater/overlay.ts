import { useEffect } from 'react';
import { useSessionStore } from '../store';

/// Counts the dialog as an open overlay of the session store while `open`.
export function useOverlayWhile(open: boolean): void {
  useEffect(() => {
    if (!open) return;
    useSessionStore.getState().pushOverlay();
    return () => useSessionStore.getState().popOverlay();
  }, [open]);
}
