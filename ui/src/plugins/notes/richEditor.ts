// The rich-text note editor, loaded on demand into its own chunk: Crepe with its block menu on
// "/", code blocks whose languages load when first used, and KaTeX math.
import { Crepe } from '@milkdown/crepe';
import { $prose, callCommand } from '@milkdown/kit/utils';
import { Plugin } from '@milkdown/kit/prose/state';
import { syncListOrderPlugin, toggleEmphasisCommand, toggleStrongCommand, turnIntoTextCommand, wrapInHeadingCommand } from '@milkdown/kit/preset/commonmark';
import { caretBlockPlugin } from './caretBlock';
import { listOrderPlugin } from './listOrder';
import { plainListItemView } from './listItemView';
import '@milkdown/crepe/theme/common/style.css';
import '@milkdown/crepe/theme/frame-dark.css';

export type RichCommand = { kind: 'heading'; level: 1 | 2 | 3 } | { kind: 'paragraph' } | { kind: 'strong' } | { kind: 'emphasis' };

export interface RichEditor {
  run(command: RichCommand): boolean;
  markdown(): string;
  destroy(): void;
}

export const RICH_PLACEHOLDER = '「/」でブロックや見出しを挿入 ・ テキストを選択 or 右クリックで書式変更';

/// `onChange` hears of every change of the document at once and gets a reader of its Markdown:
/// a large note is serialized once per pause in typing, not once per key.
export async function createRichEditor(root: HTMLElement, initial: string, onChange: (markdown: () => string) => void): Promise<RichEditor> {
  const crepe = new Crepe({
    root,
    defaultValue: initial,
    // List items are drawn by a plain view of ours in Crepe's markup (see listItemView).
    features: { [Crepe.Feature.TopBar]: false, [Crepe.Feature.AI]: false, [Crepe.Feature.ListItem]: false },
    featureConfigs: { [Crepe.Feature.Placeholder]: { text: RICH_PLACEHOLDER, mode: 'block' } },
  });
  // The reader may be asked after the page went away (a save still waiting when the tab is
  // left): the text of the last change is kept for it when the editor is destroyed.
  let gone = false;
  let changed = false;
  let last = initial;
  const read = () => {
    if (!gone && changed) {
      last = crepe.getMarkdown();
      changed = false;
    }
    return last;
  };
  await crepe.editor.remove(syncListOrderPlugin);
  crepe.editor.use(plainListItemView).use(listOrderPlugin).use(caretBlockPlugin);
  crepe.editor.use(
    $prose(
      () =>
        new Plugin({
          view: () => ({
            update(view, previous) {
              if (view.state.doc.eq(previous.doc)) return;
              changed = true;
              onChange(read);
            },
          }),
        }),
    ),
  );
  await crepe.create();
  return {
    run(command) {
      const action =
        command.kind === 'heading'
          ? callCommand(wrapInHeadingCommand.key, command.level)
          : command.kind === 'paragraph'
            ? callCommand(turnIntoTextCommand.key)
            : command.kind === 'strong'
              ? callCommand(toggleStrongCommand.key)
              : callCommand(toggleEmphasisCommand.key);
      return crepe.editor.action(action);
    },
    markdown: read,
    destroy() {
      if (gone) return;
      read();
      gone = true;
      void crepe.destroy();
    },
  };
}
