// The release history shown on the welcome screen, newest first.
import { releaseHistory } from '../updater/releaseHistory';

export interface ReleaseItem {
  title: string;
  description?: string;
}

export interface Release {
  version: string;
  date: string;
  items: ReleaseItem[];
}

export const RELEASES: Release[] = releaseHistory.map((r) => ({
  version: r.version,
  date: r.date,
  items: r.items.map((it) => ({ title: it.title, description: it.desc })),
}));
