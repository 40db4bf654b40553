import { useLayoutEffect } from 'react';
import { useSessionStore } from '../store';

/// Counts the dialog as an open overlay of the session store while `open`, from the commit that
/// shows it, so the native views step aside before the dialog is first painted.
export function useOverlayWhile(open: boolean): void {
  useLayoutEffect(() => {
    if (!open) return;
    useSessionStore.getState().pushOverlay();
    return () => useSessionStore.getState().popOverlay();
  }, [open]);
}
