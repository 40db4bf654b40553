// The full-window media viewer: one for the whole page, opened by any part of the interface.
import { create } from 'zustand';

export interface MediaItem {
  name: string;
  src: string;
}

interface MediaOverlayState {
  open: boolean;
  items: MediaItem[];
  /// Items without an address are dropped; with none left nothing happens.
  openMedia(items: ReadonlyArray<Partial<MediaItem>>): void;
  closeMedia(): void;
}

export const useMediaOverlay = create<MediaOverlayState>()((set) => ({
  open: false,
  items: [],
  openMedia: (items) => {
    const kept = items.filter((i): i is MediaItem => typeof i.src === 'string' && i.src !== '').map((i) => ({ name: String(i.name ?? ''), src: i.src }));
    if (kept.length) set({ open: true, items: kept });
  },
  closeMedia: () => set({ open: false, items: [] }),
}));
