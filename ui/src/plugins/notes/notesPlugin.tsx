// The notes plugin: a tabbed notebook of Markdown files edited as rich text or as Markdown.
import { lazy, Suspense } from 'react';
import { registerPluginRenderer } from '../renderers';

// The sidebar renders Markdown: it loads, with its parser, the first time a notes pane shows.
const NotesSidebar = lazy(() => import('./NotesSidebar').then((m) => ({ default: m.NotesSidebar })));

export const NOTES_REFRESH_PROMPT =
  'ノートプラグインです。CLAUDE.md に従い、依頼があればノート (notes/*.md と pages.json) を作成・編集してください。質問・選択肢は出さないこと。';

registerPluginRenderer({
  pluginId: 'notes',
  title: 'ノート',
  icon: '🗒️',
  isCustom: true,
  notesMode: true,
  isReportView: () => true,
  renderSidebar: ({ session }) => (
    <Suspense fallback={null}>
      <NotesSidebar session={session} />
    </Suspense>
  ),
  refreshPrompt: NOTES_REFRESH_PROMPT,
});
