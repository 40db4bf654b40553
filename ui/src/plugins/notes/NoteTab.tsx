// The note page of a plugin tab: the rich-text editor for "wysiwyg", the Markdown editor for
// "note". Both editors load on first use, outside the interface's main chunk.
import { lazy, Suspense } from 'react';
import type { SessionRecord } from '../../store';
import type { PageEntry } from '../workspaceFiles';

const MarkdownNoteTab = lazy(() => import('./MarkdownNoteTab').then((m) => ({ default: m.MarkdownNoteTab })));
const WysiwygNoteTab = lazy(() => import('./WysiwygNoteTab').then((m) => ({ default: m.WysiwygNoteTab })));

export function NoteTab({ session, page }: { session: SessionRecord; page: PageEntry }) {
  const key = `${session.cwd}|${page.id}`;
  return (
    <Suspense fallback={<div className="note-loading" />}>
      {page.type === 'note' ? (
        <MarkdownNoteTab key={key} session={session} pageId={page.id} file={page.file} />
      ) : (
        <WysiwygNoteTab key={key} session={session} pageId={page.id} file={page.file} />
      )}
    </Suspense>
  );
}
