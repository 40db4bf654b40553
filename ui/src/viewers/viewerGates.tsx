// The Markdown viewer and the editor are chunks of their own (a Markdown parser, a code editor
// with its languages): a pane loads one the first time it shows a file in it.
import { lazy, Suspense } from 'react';
import { useSessionStore } from '../store';

const MarkdownViewerOf = lazy(() => import('./MarkdownViewer').then((m) => ({ default: m.MarkdownViewerOf })));
const EditorOf = lazy(() => import('./EditorViewer').then((m) => ({ default: m.EditorOf })));

export function MarkdownViewer({ sessionId }: { sessionId: string }) {
  const path = useSessionStore((s) => s.markdownPaths[sessionId]);
  const layout = useSessionStore((s) => s.markdownLayouts[sessionId]);
  if (!path) return null;
  return (
    <Suspense fallback={null}>
      <MarkdownViewerOf sessionId={sessionId} path={path} layout={layout} />
    </Suspense>
  );
}

export function EditorViewer({ sessionId }: { sessionId: string }) {
  const path = useSessionStore((s) => s.editorPaths[sessionId]);
  const layout = useSessionStore((s) => s.editorLayouts[sessionId]);
  if (!path) return null;
  return (
    <Suspense fallback={null}>
      <EditorOf key={path} sessionId={sessionId} path={path} layout={layout} />
    </Suspense>
  );
}
