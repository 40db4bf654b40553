// A note page of type "note": a Markdown code editor beside the live preview, with the cheat
// sheet of the Markdown forms.
import { useCallback, useDeferredValue, useEffect, useRef, useState } from 'react';
import { Annotation, Compartment, EditorState } from '@codemirror/state';
import { EditorView, placeholder, keymap } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { markdown } from '@codemirror/lang-markdown';
import { oneDark } from '@codemirror/theme-one-dark';
import type { SessionRecord } from '../../store';
import { CHEAT_SHEET, noteFileName, noteFilePath } from './noteModel';
import { MARKDOWN_PAUSE_MS } from './noteSync';
import { useNoteSync } from './useNoteSync';
import { HistoryPanel, NoteControls, NoteError, NoteFrame, PointerMenu, assistantItem, useNotePrefs } from './NotePage';
import { NotePreview } from './NotePreview';
import { keyText, linuxKey } from '../../common/shortcutTable';
import { useLatest } from '../../common/useLatest';

const folderOf = (cwd: string) => cwd.replace(/\/+$/, '');
const fromDisk = Annotation.define<boolean>();

const look = EditorView.theme({
  '&': { height: '100%', fontSize: '13px' },
  '.cm-scroller': { fontFamily: 'inherit' },
});
const lightLook = EditorView.theme({ '&': { background: '#ffffff', color: '#1f2328' }, '.cm-cursor': { borderLeftColor: '#1f2328' } }, { dark: false });

/// ⌘/ or Ctrl+/ without Shift and Alt, seen before the window's other handlers.
export const isCheatSheetKey = (e: KeyboardEvent) => (e.metaKey || e.ctrlKey) && !e.shiftKey && !e.altKey && (e.key === '/' || e.code === 'Slash');

export function MarkdownNoteTab({ session, pageId, file }: { session: SessionRecord; pageId: string; file: string }) {
  const folder = folderOf(session.cwd);
  const path = noteFilePath(folder, pageId, file);
  const { snap, edit } = useNoteSync(folder, pageId, path, MARKDOWN_PAUSE_MS);
  const prefs = useNotePrefs(folder, pageId);
  const [text, setText] = useState('');
  const preview = useDeferredValue(text);
  const [sheet, setSheet] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; item: ReturnType<typeof assistantItem> } | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const themeSlot = useRef(new Compartment());
  const readOnlySlot = useRef(new Compartment());
  const editRef = useLatest(edit);

  useEffect(() => {
    if (!host.current) return;
    const v = new EditorView({
      parent: host.current,
      state: EditorState.create({
        doc: '',
        extensions: [
          history(),
          keymap.of([...defaultKeymap, ...historyKeymap]),
          markdown(),
          EditorView.lineWrapping,
          placeholder('Markdown で記述 ・ # で見出し ・ 右下のチャットで Claude に依頼'),
          look,
          themeSlot.current.of(oneDark),
          readOnlySlot.current.of(EditorState.readOnly.of(true)),
          EditorView.updateListener.of((u) => {
            if (!u.docChanged) return;
            const next = u.state.doc.toString();
            setText(next);
            if (!u.transactions.some((t) => t.annotation(fromDisk))) editRef.current(next);
          }),
        ],
      }),
    });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
  }, [editRef]);

  // Text from the file (first read, the agent's edits, a restored version) replaces the editor's.
  useEffect(() => {
    const v = view.current;
    if (!v || snap.text === null) return;
    if (v.state.doc.toString() !== snap.text) v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: snap.text }, annotations: fromDisk.of(true) });
    setText(snap.text);
  }, [snap.loads, snap.text]);

  useEffect(() => {
    view.current?.dispatch({ effects: readOnlySlot.current.reconfigure(EditorState.readOnly.of(snap.text === null || snap.error !== null)) });
  }, [snap.text, snap.error]);

  useEffect(() => {
    view.current?.dispatch({ effects: themeSlot.current.reconfigure(prefs.theme === 'light' ? lightLook : oneDark) });
  }, [prefs.theme]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (!isCheatSheetKey(e)) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setSheet((s) => !s);
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, []);

  const closeMenu = useCallback(() => setMenu(null), []);
  const onContext = (e: React.MouseEvent) => {
    e.preventDefault();
    setMenu({ x: e.clientX, y: e.clientY, item: assistantItem() });
  };

  return (
    <NoteFrame sessionId={session.id} prefs={prefs}>
      <div className="note-toolbar">
        <span className="note-file">{noteFileName(file || `notes/${pageId}.md`)}</span>
        <span className="note-toolbar-right">
          <button
            type="button"
            className={sheet ? 'note-sheet-button active' : 'note-sheet-button'}
            title={keyText('Markdown 記法一覧 (⌘/)')}
            onClick={() => setSheet((s) => !s)}
          >
            記法 <kbd>{linuxKey('⌘/')}</kbd>
          </button>
          <NoteControls prefs={prefs} onHistory={() => setHistoryOpen(true)} />
        </span>
      </div>
      <NoteError error={snap.error} />
      <div className="note-split">
        <div className="note-editor" ref={host} onContextMenu={onContext} />
        <div className="note-preview-pane" onContextMenu={onContext}>
          <NotePreview text={preview} />
        </div>
        {sheet && <CheatSheet onClose={() => setSheet(false)} />}
      </div>
      {historyOpen && (
        <HistoryPanel
          folder={folder}
          pageId={pageId}
          onClose={() => setHistoryOpen(false)}
          onPick={(md) => {
            setHistoryOpen(false);
            const v = view.current;
            if (v && snap.error === null) v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: md } });
          }}
        />
      )}
      {menu && <PointerMenu at={menu} items={[menu.item]} onClose={closeMenu} />}
    </NoteFrame>
  );
}

function CheatSheet({ onClose }: { onClose(): void }) {
  const [copied, setCopied] = useState<number | null>(null);
  useEffect(() => {
    if (copied === null) return;
    const t = window.setTimeout(() => setCopied(null), 1200);
    return () => window.clearTimeout(t);
  }, [copied]);
  return (
    <aside className="note-sheet">
      <div className="note-sheet-head">
        <span>Markdown 記法</span>
        <button type="button" title={keyText('閉じる (⌘/)')} onClick={onClose}>
          ✕
        </button>
      </div>
      {CHEAT_SHEET.map((row, i) => (
        <div key={row.label} className="note-sheet-row">
          <div className="note-sheet-label">
            {row.label}
            <button
              type="button"
              onClick={() =>
                void navigator.clipboard.writeText(row.sample).then(
                  () => setCopied(i),
                  (err: unknown) => console.warn('[note] clipboard failed', err),
                )
              }
            >
              {copied === i ? '✓ コピー' : 'コピー'}
            </button>
          </div>
          <pre className="note-sheet-sample">{row.sample}</pre>
        </div>
      ))}
    </aside>
  );
}
