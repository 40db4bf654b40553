// The notes plugin: a tabbed notebook of Markdown files edited as rich text or as Markdown.
import { registerPluginRenderer } from '../renderers';
import { NotesSidebar } from './NotesSidebar';

export const NOTES_REFRESH_PROMPT =
  'ノートプラグインです。CLAUDE.md に従い、依頼があればノート (notes/*.md と pages.json) を作成・編集してください。質問・選択肢は出さないこと。';

registerPluginRenderer({
  pluginId: 'notes',
  title: 'ノート',
  icon: '🗒️',
  isCustom: true,
  notesMode: true,
  isReportView: () => true,
  renderSidebar: ({ session }) => <NotesSidebar session={session} />,
  refreshPrompt: NOTES_REFRESH_PROMPT,
});
