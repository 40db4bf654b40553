// The release history shown on the welcome screen, newest first.
export interface ReleaseItem {
  title: string;
  description?: string;
}

export interface Release {
  version: string;
  date: string;
  items: ReleaseItem[];
}

export const RELEASES: Release[] = [];
