// Where the service plugins hand their rows to the shared review list. Tests may put their own
// renderer in its place with `setReviewListRenderer`.
import type { ReactNode } from 'react';
import type { SessionRecord } from '../../store';
import { ReviewList } from './ReviewList';
import type { ReviewListConfig } from './reviewList';
import type { ServiceItem } from './serviceItems';

export type { ReviewListConfig };

export interface ReviewListArgs {
  items: ServiceItem[];
  config: ReviewListConfig;
  session: SessionRecord;
  updatedAt: unknown;
  /// Drawn in place of the list rows (the calendar's week grid), with the drawer over it.
  renderMain?: (openDrawer: (id: string) => void) => ReactNode;
}

let renderer: ((a: ReviewListArgs) => ReactNode) | null = null;

export function setReviewListRenderer(r: ((a: ReviewListArgs) => ReactNode) | null): void {
  renderer = r;
}

export function renderReviewList(a: ReviewListArgs): ReactNode {
  if (renderer) return renderer(a);
  return <ReviewList session={a.session} items={a.items} config={a.config} updatedAt={a.updatedAt} renderMain={a.renderMain} />;
}
