// The rich-text note editor, loaded on demand into its own chunk: Crepe with its block menu on
// "/", code blocks whose languages load when first used, and KaTeX math.
import { Crepe } from '@milkdown/crepe';
import { editorViewCtx, parserCtx } from '@milkdown/kit/core';
import { listener } from '@milkdown/kit/plugin/listener';
import { trailingConfig } from '@milkdown/kit/plugin/trailing';
import { $prose, callCommand } from '@milkdown/kit/utils';
import { Fragment, type Node } from '@milkdown/kit/prose/model';
import { Plugin, PluginKey } from '@milkdown/kit/prose/state';
import { syncHeadingIdPlugin, syncListOrderPlugin, toggleEmphasisCommand, toggleStrongCommand, turnIntoTextCommand, wrapInHeadingCommand } from '@milkdown/kit/preset/commonmark';
import { caretBlockPlugin } from './caretBlock';
import { headingIdPlugin, headingIdsKey } from './headingIds';
import { listOrderPlugin } from './listOrder';
import { plainListItemView } from './listItemView';
import { splitMarkdown } from './noteParts';
import { typedTextPlugin } from './typedText';
import '@milkdown/crepe/theme/common/style.css';
import '@milkdown/crepe/theme/frame-dark.css';

export type RichCommand = { kind: 'heading'; level: 1 | 2 | 3 } | { kind: 'paragraph' } | { kind: 'strong' } | { kind: 'emphasis' };

export interface RichEditor {
  run(command: RichCommand): boolean;
  markdown(): string;
  destroy(): void;
}

/// The first part of a long note shown at once, and the size of each part taken in after it.
export const FIRST_PART_CHARS = 24_000;
export const NEXT_PART_CHARS = 12_000;
/// How long one task goes on parsing parts before it puts them in: the page is laid out once per
/// insertion, over every block in it, so a few parts go in at a time rather than one.
export const PARTS_TASK_MS = 200;

/// Where the parts still to come go: after the last part taken in, mapped through every edit.
const tailKey = new PluginKey<number>('KORVANE_NOTE_TAIL');

/// The editor's Markdown followed by the text of the parts still to come, an empty line apart.
export const withRest = (head: string, rest: string) => (rest === '' ? head : head.replace(/\n*$/, '\n\n') + rest);

export const RICH_PLACEHOLDER = '「/」でブロックや見出しを挿入 ・ テキストを選択 or 右クリックで書式変更';

/// `onChange` hears of every change of the document at once and gets a reader of its Markdown:
/// a large note is serialized once per pause in typing, not once per key.
export async function createRichEditor(root: HTMLElement, initial: string, onChange: (markdown: () => string) => void): Promise<RichEditor> {
  const parts = splitMarkdown(initial, FIRST_PART_CHARS, NEXT_PART_CHARS);
  let next = 1;
  let timer = 0;
  const crepe = new Crepe({
    root,
    defaultValue: parts[0],
    // List items are drawn by a plain view of ours in Crepe's markup (see listItemView).
    features: { [Crepe.Feature.TopBar]: false, [Crepe.Feature.AI]: false, [Crepe.Feature.ListItem]: false },
    featureConfigs: { [Crepe.Feature.Placeholder]: { text: RICH_PLACEHOLDER, mode: 'block' } },
  });
  // The reader may be asked after the page went away (a save still waiting when the tab is
  // left): the text of the last change is kept for it when the editor is destroyed.
  let gone = false;
  let changed = false;
  let taking = false;
  let edited = false;
  let last = initial;

  // More parts at the end of what was taken in, as many as parse within `budget` ms (at least
  // one), in one insertion; not an edit, so neither undone nor saved.
  const takeParts = (budget: number) => {
    crepe.editor.action((ctx) => {
      const view = ctx.get(editorViewCtx);
      const parse = ctx.get(parserCtx);
      const blocks: Node[] = [];
      const start = performance.now();
      do parse(parts[next++] ?? '').content.forEach((block) => blocks.push(block));
      while (next < parts.length && performance.now() - start < budget);
      const at = tailKey.getState(view.state) ?? view.state.doc.content.size;
      // The parts' headings come with their anchors, numbered on from the ones before them.
      const ids = headingIdsKey.getState(view.state);
      const fragment = Fragment.fromArray(blocks);
      const content = ids ? ids.named(fragment, ids.counts(view.state.doc)) : fragment;
      taking = true;
      try {
        view.dispatch(view.state.tr.insert(at, content).setMeta(tailKey, at + content.size).setMeta('addToHistory', false));
      } finally {
        taking = false;
      }
    });
  };
  const takeLater = () => {
    if (gone || next >= parts.length) return;
    timer = window.setTimeout(() => {
      if (gone) return;
      takeParts(PARTS_TASK_MS);
      takeLater();
    }, 0);
  };

  // The parts not yet taken in are the note's own text, cut where it reads the same alone: the
  // Markdown of what the editor holds, then theirs as they are, is the whole note, and a save
  // during the load neither waits for the rest to parse nor rewrites what the user never saw.
  const read = () => {
    if (!gone && changed) {
      last = withRest(crepe.getMarkdown(), parts.slice(next).join(''));
      changed = false;
    }
    return last;
  };
  // Nothing here listens to Milkdown's own change events, whose plugin writes the whole
  // document as Markdown when the editor starts.
  await crepe.editor.remove(listener);
  await crepe.editor.remove([syncListOrderPlugin, syncHeadingIdPlugin]);
  // The empty paragraph Milkdown keeps after a closing table or list is added once the whole
  // note is in, where the note's own last block decides.
  crepe.editor.config((ctx) =>
    ctx.update(trailingConfig.key, (c) => ({ ...c, shouldAppend: (lastNode, state) => next >= parts.length && c.shouldAppend(lastNode, state) })),
  );
  crepe.editor.use(plainListItemView).use(listOrderPlugin).use(headingIdPlugin).use(caretBlockPlugin).use(typedTextPlugin);
  crepe.editor.use(
    $prose(
      () =>
        new Plugin<number>({
          key: tailKey,
          state: {
            init: (_, state) => state.doc.content.size,
            apply: (tr, at) => {
              // As with Milkdown's own change events, changes kept out of the undo history
              // (heading anchors, list labels, the parts of the note) are not edits.
              if (tr.docChanged && !taking && tr.getMeta('addToHistory') !== false) edited = true;
              return (tr.getMeta(tailKey) as number | undefined) ?? tr.mapping.map(at, -1);
            },
          },
          view: () => ({
            update() {
              if (!edited) return;
              edited = false;
              changed = true;
              onChange(read);
            },
          }),
        }),
    ),
  );
  await crepe.create();
  takeLater();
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
      window.clearTimeout(timer);
      void crepe.destroy();
    },
  };
}
