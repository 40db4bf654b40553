// A small code editor for one file of a session, saved with Ctrl+S (⌘S).
import { useEffect, useRef, useState } from 'react';
import { EditorState, Prec, type Text } from '@codemirror/state';
import { EditorView, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from '@codemirror/view';
import { bracketMatching, foldGutter, foldKeymap, indentOnInput, indentUnit } from '@codemirror/language';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from '@codemirror/autocomplete';
import { oneDark } from '@codemirror/theme-one-dark';
import { readTextFile, shownError, statFile, writeTextFile, type FileStat } from '../ipc';
import { useSessionStore } from '../store';
import { Icon } from '../common/Icon';
import { ViewerFrame } from './ViewerFrame';
import { fileTitle, isMarkdownPath } from './markdownLinks';
import { languageExtension, languageOf } from './editorLanguage';
import { keyText } from '../common/shortcutTable';
import { FileShape } from './fileShape';
import { statsProveUnchanged } from './fileStat';
import { detectIndent } from './indentation';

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

/// What is on disk as far as this editor knows: the bytes last read or written, and the file's
/// stat taken just before that read (or just after that write).
interface OnDisk {
  raw: string;
  stat: FileStat | null;
}

/// Whether another writer changed the file since `known`. A stat that moved (or is too fresh to
/// prove anything) is settled by the content; a file that cannot be read any more has changed.
async function changedOnDisk(path: string, known: OnDisk): Promise<boolean> {
  const now = await statFile(path).catch(() => null);
  if (statsProveUnchanged(known.stat, now)) return false;
  try {
    return (await readTextFile(path)) !== known.raw;
  } catch {
    return true;
  }
}

/// The editor of one file; the pane's gate (viewerGates) shows it, one per path, while the
/// session has a path.
export function EditorOf({ sessionId, path, layout }: { sessionId: string; path: string; layout: unknown }) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const saved = useRef<Text | null>(null);
  const shape = useRef<FileShape | null>(null);
  const disk = useRef<OnDisk | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  // Another writer changed the file since it was read or saved: the user chooses what wins.
  const [conflict, setConflict] = useState(false);
  // Bumped by "take theirs": the file is read afresh into a new editor.
  const [generation, setGeneration] = useState(0);
  const store = useSessionStore.getState;

  // One save at a time; a press during one runs again after it, with the text of then.
  const saving = useRef(false);
  const again = useRef<boolean | null>(null);
  const saveRef = useRef<(overwrite?: boolean) => void>(() => undefined);
  saveRef.current = (overwrite = false) => {
    const v = view.current;
    const s = shape.current;
    if (!v || !s) return;
    if (saving.current) {
      again.current = (again.current ?? false) || overwrite;
      return;
    }
    saving.current = true;
    const finish = () => {
      saving.current = false;
      const next = again.current;
      again.current = null;
      if (next !== null && view.current === v) saveRef.current(next);
    };
    void (async () => {
      try {
        const known = disk.current;
        if (!overwrite && known && (await changedOnDisk(path, known))) {
          if (view.current === v) setConflict(true);
          return;
        }
        if (view.current !== v) return;
        const doc = v.state.doc;
        const raw = s.write(doc);
        try {
          await writeTextFile(path, raw);
        } catch (e: unknown) {
          if (view.current === v) setError(errorText(e));
          return;
        }
        // Taken after the write, so it is "recent": the next save compares the content too and
        // sees a writer that came in right after this one.
        disk.current = { raw, stat: await statFile(path).catch(() => null) };
        if (view.current !== v) return;
        saved.current = doc;
        setConflict(false);
        setDirty(!v.state.doc.eq(doc));
        setError(null);
        setSavedAt(Date.now());
      } finally {
        finish();
      }
    })();
  };

  // Loading: once per path (the component is keyed by it) and once per "take theirs"; a late
  // answer is dropped.
  useEffect(() => {
    let live = true;
    void (async () => {
      const stat = await statFile(path).catch(() => null);
      let raw: string;
      try {
        raw = await readTextFile(path);
      } catch (e: unknown) {
        if (live) setError(errorText(e));
        return;
      }
      if (!live || !host.current) return;
      const read = FileShape.read(raw);
      // New lines and the indent keys indent as the file does; the editor's own unit would put
      // spaces where a Makefile needs its tab.
      const unit = detectIndent(read.text);
      // The browser draws the caret and the selection: a drawn cursor layer would be measured,
      // redrawn and its blink restarted on every key, which costs more than the typing itself
      // in a large file.
      const state = EditorState.create({
        doc: read.text,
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
          unit === null ? [] : indentUnit.of(unit),
          oneDark,
          look,
          EditorView.updateListener.of((u) => {
            if (!u.docChanged) return;
            read.shape.track(u.changes);
            if (saved.current) setDirty(!u.state.doc.eq(saved.current));
          }),
        ],
      });
      read.shape.attach(state.doc);
      shape.current = read.shape;
      disk.current = { raw, stat };
      saved.current = state.doc;
      view.current = new EditorView({ state, parent: host.current });
      setLoaded(true);
      setDirty(false);
      setConflict(false);
      setError(null);
    })();
    return () => {
      live = false;
      view.current?.destroy();
      view.current = null;
      shape.current = null;
    };
  }, [path, generation]);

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
          <button
            type="button"
            className="pane-btn save-btn"
            title={dirty ? keyText('保存 (⌘S)') : '変更なし'}
            disabled={!dirty}
            onClick={() => saveRef.current()}
          >
            <Icon name="edit" />
          </button>
        </>
      }
    >
      {conflict && error === null && (
        <div className="editor-conflict" role="alertdialog">
          <span>このファイルは開いた後に他で変更されています。</span>
          <button
            type="button"
            className="conflict-keep"
            onClick={() => {
              view.current?.focus();
              saveRef.current(true);
            }}
          >
            自分の変更で上書き
          </button>
          <button type="button" className="conflict-take" onClick={() => setGeneration((g) => g + 1)}>
            ディスクの内容を読み込む
          </button>
          <button
            type="button"
            className="conflict-cancel"
            onClick={() => {
              // The question's buttons go with it: the keys go back to the text.
              setConflict(false);
              view.current?.focus();
            }}
          >
            キャンセル
          </button>
        </div>
      )}
      {error !== null && (
        <pre className="viewer-error" title={error}>
          {shownError(error).text}
        </pre>
      )}
      <div ref={host} className="editor-host" data-loaded={loaded ? '1' : '0'} style={error !== null ? { display: 'none' } : undefined} />
    </ViewerFrame>
  );
}
