// Where the service plugins hand their rows to the shared review list. The list module plugs
// itself in with `setReviewListRenderer`; until it has, the rows show as a plain list.
import type { ReactNode } from 'react';
import type { SessionRecord } from '../../store';
import type { ServiceItem } from './serviceItems';

export interface ReviewListConfig {
  what: string;
  labels: string[];
  commentsFile?: string;
  showUnread?: boolean;
  layout?: 'chat' | 'task';
}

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
  if (a.renderMain) return a.renderMain(() => undefined);
  if (!a.items.length) return <div className="plugin-view-empty">{`${a.config.what}はありません。`}</div>;
  return (
    <ul className="riv-list">
      {a.items.map((i) => (
        <li key={i.id} className={['riv-row', i.unread && 'unread', i.dim && 'is-dim'].filter(Boolean).join(' ')} data-id={i.id}>
          {i.listName && <span className="riv-list-name">{i.listName}</span>}
          <span className="riv-primary">
            {i.primaryUrl ? (
              <a href={i.primaryUrl} target="_blank" rel="noreferrer">
                {i.primary}
              </a>
            ) : (
              i.primary
            )}
          </span>
          {i.title && <div className="riv-title">{i.title}</div>}
          {i.snippet && <div className="riv-snippet">{i.snippet}</div>}
          {i.meta?.map((m) => (
            <span key={m} className="riv-meta">
              {m}
            </span>
          ))}
        </li>
      ))}
    </ul>
  );
}
