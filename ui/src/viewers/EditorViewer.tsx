// A small code editor for one file of a session, saved with Ctrl+S (⌘S).
import { useEffect, useRef, useState } from 'react';
import { EditorState, Prec, type Text } from '@codemirror/state';
import { EditorView, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from '@codemirror/view';
import { bracketMatching, foldGutter, foldKeymap, indentOnInput } from '@codemirror/language';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from '@codemirror/autocomplete';
import { oneDark } from '@codemirror/theme-one-dark';
import { readTextFile, writeTextFile } from '../ipc';
import { useSessionStore } from '../store';
import { Icon } from '../stage/Icon';
import { ViewerFrame } from './ViewerFrame';
import { fileTitle, isMarkdownPath } from './markdownLinks';
import { languageExtension, languageOf } from './editorLanguage';
import { keyText } from '../keys/shortcutTable';

const SAVED_BADGE_MS = 1500;
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

const look = EditorView.theme(
  {
    '&': { height: '100%', backgroundColor: '#282c34', fontSize: '12.5px' },
    '.cm-scroller': { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, "Noto Sans CJK JP", monospace' },
  },
  { dark: true },
);

/// Whether a key event is the save chord: ⌘S or Ctrl+S, the letter in either case.
export const isSaveKey = (e: KeyboardEvent) => (e.metaKey || e.ctrlKey) && !e.altKey && (e.key === 's' || e.key === 'S');

/// Presses that already started a save: the window's listener and the editor's own binding may
/// both see one press, which saves once.
const savedPresses = new WeakSet<KeyboardEvent>();
function claimPress(e: KeyboardEvent): boolean {
  if (savedPresses.has(e)) return false;
  savedPresses.add(e);
  return true;
}

/// The editor of one file; the pane's gate (viewerGates) shows it, one per path, while the
/// session has a path.
export function EditorOf({ sessionId, path, layout }: { sessionId: string; path: string; layout: unknown }) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const saved = useRef<Text | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const store = useSessionStore.getState;

  const saveRef = useRef<() => void>(() => undefined);
  saveRef.current = () => {
    const v = view.current;
    if (!v) return;
    const doc = v.state.doc;
    writeTextFile(path, doc.toString()).then(
      () => {
        if (view.current !== v) return;
        saved.current = doc;
        setDirty(!v.state.doc.eq(doc));
        setError(null);
        setSavedAt(Date.now());
      },
      (e: unknown) => {
        if (view.current === v) setError(errorText(e));
      },
    );
  };

  // Loading: once per path (the component is keyed by it); a late answer is dropped.
  useEffect(() => {
    let live = true;
    readTextFile(path).then(
      (text) => {
        if (!live || !host.current) return;
        // The browser draws the caret and the selection: a drawn cursor layer would be measured,
        // redrawn and its blink restarted on every key, which costs more than the typing itself
        // in a large file.
        const state = EditorState.create({
          doc: text,
          extensions: [
            Prec.highest(
              EditorView.domEventHandlers({
                keydown: (e) => {
                  if (!isSaveKey(e)) return false;
                  e.preventDefault();
                  if (claimPress(e)) saveRef.current();
                  return true;
                },
              }),
            ),
            lineNumbers(),
            highlightActiveLineGutter(),
            foldGutter(),
            history(),
            indentOnInput(),
            bracketMatching(),
            closeBrackets(),
            autocompletion(),
            highlightActiveLine(),
            EditorView.lineWrapping,
            keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...historyKeymap, ...foldKeymap, ...completionKeymap]),
            languageExtension(languageOf(path)),
            oneDark,
            look,
            EditorView.updateListener.of((u) => {
              if (u.docChanged && saved.current) setDirty(!u.state.doc.eq(saved.current));
            }),
          ],
        });
        saved.current = state.doc;
        view.current = new EditorView({ state, parent: host.current });
        setLoaded(true);
        setError(null);
      },
      (e: unknown) => {
        if (live) setError(errorText(e));
      },
    );
    return () => {
      live = false;
      view.current?.destroy();
      view.current = null;
    };
  }, [path]);

  // The save chord anywhere inside this viewer, ahead of the page's other key handlers.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isSaveKey(e)) return;
      const owner = e.target instanceof Element ? e.target.closest('[data-sid]') : null;
      if (!owner || owner.getAttribute('data-sid') !== sessionId || !owner.classList.contains('editor-viewer')) return;
      e.stopPropagation();
      e.preventDefault();
      if (claimPress(e)) saveRef.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [sessionId]);

  const [badge, setBadge] = useState(false);
  useEffect(() => {
    if (savedAt === null) return;
    setBadge(true);
    const t = window.setTimeout(() => setBadge(false), SAVED_BADGE_MS);
    return () => window.clearTimeout(t);
  }, [savedAt]);

  return (
    <ViewerFrame
      kind="editor"
      className="editor-viewer"
      sid={sessionId}
      layout={layout}
      onLayout={(l) => store().setEditorLayout(sessionId, l)}
      onClose={() => store().setEditorPath(sessionId, null)}
      title={`${dirty ? '● ' : ''}${fileTitle(path)}`}
      tip={path}
      buttons={
        <>
          {badge && <span className="saved-badge">保存</span>}
          {isMarkdownPath(path) && (
            <button
              type="button"
              className="pane-btn to-markdown-btn"
              title="プレビュー (MD ビューに切替)"
              onClick={() => {
                store().setEditorPath(sessionId, null);
                store().setMarkdownPath(sessionId, path);
              }}
            >
              <Icon name="markdown" />
            </button>
          )}
          <button type="button" className="pane-btn save-btn" title={dirty ? keyText('保存 (⌘S)') : '変更なし'} disabled={!dirty} onClick={() => saveRef.current()}>
            <Icon name="edit" />
          </button>
        </>
      }
    >
      {error !== null && <pre className="viewer-error">{error}</pre>}
      <div ref={host} className="editor-host" data-loaded={loaded ? '1' : '0'} style={error !== null ? { display: 'none' } : undefined} />
    </ViewerFrame>
  );
}
