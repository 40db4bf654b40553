// Typed characters go into the document as ProseMirror steps instead of through the browser's
// own editing, which on a long note lays the page out again and searches it for the caret on
// every key before the editor even sees the change. Input rules see the text as they do for
// typed text (Markdown shortcuts, the block menu's "/"); composition (IME) input is left to the
// browser, where it has to happen.
import { Plugin, PluginKey, TextSelection, type Transaction } from '@milkdown/kit/prose/state';
import type { EditorView } from '@milkdown/kit/prose/view';
import { $prose } from '@milkdown/kit/utils';

/// Whether a key press is plain text this plugin types, and the text.
export function typedText(event: Pick<KeyboardEvent, 'charCode' | 'ctrlKey' | 'metaKey' | 'altKey' | 'isComposing'>): string | null {
  if (!event.charCode || event.isComposing || event.metaKey || (event.ctrlKey && !event.altKey)) return null;
  const text = String.fromCharCode(event.charCode);
  return /[\r\n]/.test(text) ? null : text;
}

/// ProseMirror reads a caret the browser moved (Home, a click) when the page tells it the
/// selection changed, which may come after the next key; the key is typed where the caret is.
type Observed = EditorView & { domObserver?: { flush(): void } };

export function typeText(view: EditorView, text: string): boolean {
  (view as Observed).domObserver?.flush();
  const sel = view.state.selection;
  if (view.composing || !(sel instanceof TextSelection) || !sel.$from.sameParent(sel.$to) || !sel.$from.parent.inlineContent) return false;
  const deflt = (): Transaction => view.state.tr.insertText(text).scrollIntoView();
  if (!view.someProp('handleTextInput', (f) => f(view, sel.from, sel.to, text, deflt))) view.dispatch(deflt());
  return true;
}

export const typedTextPlugin = $prose(
  () =>
    new Plugin({
      key: new PluginKey('KORVANE_TYPED_TEXT'),
      props: {
        handleKeyPress(view, event) {
          const text = typedText(event);
          return text !== null && typeText(view, text);
        },
      },
    }),
);
