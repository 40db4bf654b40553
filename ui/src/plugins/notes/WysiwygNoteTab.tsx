// A note page of type "wysiwyg": the note's Markdown in a rich-text editor, created anew from the
// file whenever the file's text comes from outside the editor.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import type { SessionRecord } from '../../store';
import { noteFileName, noteFilePath } from './noteModel';
import { WYSIWYG_PAUSE_MS } from './noteSync';
import { useNoteSync } from './useNoteSync';
import { HistoryPanel, NoteControls, NoteError, NoteFrame, PointerMenu, assistantItem, useNotePrefs, type MenuItem } from './NotePage';
import type { RichCommand, RichEditor } from './richEditor';
import { useLatest } from '../../common/useLatest';

const folderOf = (cwd: string) => cwd.replace(/\/+$/, '');

export function WysiwygNoteTab({ session, pageId, file }: { session: SessionRecord; pageId: string; file: string }) {
  const folder = folderOf(session.cwd);
  const path = noteFilePath(folder, pageId, file);
  const { snap, edit, restoreNow } = useNoteSync(folder, pageId, path, WYSIWYG_PAUSE_MS);
  const prefs = useNotePrefs(folder, pageId);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<RichEditor | null>(null);
  const editRef = useLatest(edit);
  const [ready, setReady] = useState(0);
  const [finding, setFinding] = useState(false);

  const text = snap.text;
  useEffect(() => {
    const root = host.current;
    if (!root || text === null) return;
    let live = true;
    let made: RichEditor | null = null;
    root.replaceChildren();
    void import('./richEditor')
      .then(({ createRichEditor }) => createRichEditor(root, text, (draft) => editRef.current(draft)))
      .then((e) => {
        made = e;
        if (!live) return e.destroy();
        editor.current = e;
        setReady((n) => n + 1);
      })
      .catch((err: unknown) => console.warn('[note] editor failed', err));
    return () => {
      live = false;
      made?.destroy();
      if (editor.current === made) editor.current = null;
    };
    // A new editor for each text taken from the file, not for each keystroke.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [folder, path, snap.loads]);

  const closeMenu = useCallback(() => setMenu(null), []);
  const command = (c: RichCommand) => () => {
    try {
      if (!editor.current?.run(c)) console.warn('[note] command failed', c);
    } catch (err) {
      console.warn('[note] command failed', err);
    }
  };

  return (
    <NoteFrame sessionId={session.id} prefs={prefs}>
      <div className="note-toolbar">
        <span className="note-file">{`${noteFileName(file || `notes/${pageId}.md`)} (WYSIWYG)`}</span>
        <span className="note-toolbar-right">
          <NoteControls prefs={prefs} onHistory={() => setHistoryOpen(true)} />
        </span>
      </div>
      <NoteError error={snap.error} />
      {finding && (
        <NoteFind
          editor={editor}
          onClose={() => {
            setFinding(false);
            editor.current?.focus();
          }}
        />
      )}
      <div
        className="note-rich"
        data-ready={ready}
        ref={host}
        onKeyDownCapture={(e) => {
          if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
            e.preventDefault();
            e.stopPropagation();
            setFinding(true);
          }
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({
            x: e.clientX,
            y: e.clientY,
            items: [
              { label: '見出し 1', run: command({ kind: 'heading', level: 1 }) },
              { label: '見出し 2', run: command({ kind: 'heading', level: 2 }) },
              { label: '見出し 3', run: command({ kind: 'heading', level: 3 }) },
              { label: '本文に戻す', run: command({ kind: 'paragraph' }) },
              {},
              { label: '太字', run: command({ kind: 'strong' }) },
              { label: '斜体', run: command({ kind: 'emphasis' }) },
              {},
              assistantItem(),
            ],
          });
        }}
      />
      {historyOpen && (
        <HistoryPanel
          folder={folder}
          pageId={pageId}
          onClose={() => setHistoryOpen(false)}
          onPick={(md) => {
            setHistoryOpen(false);
            void restoreNow(md);
          }}
        />
      )}
      {menu && <PointerMenu at={menu} items={menu.items} onClose={closeMenu} />}
    </NoteFrame>
  );
}

/// The note's own search: the browser's would find only the text of the parts in the page.
/// Closing it puts the caret on the last place found.
function NoteFind({ editor, onClose }: { editor: RefObject<RichEditor | null>; onClose: () => void }) {
  const [query, setQuery] = useState('');
  const [missing, setMissing] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <div className="note-find">
      <input
        ref={input}
        value={query}
        placeholder="検索"
        onChange={(e) => {
          setQuery(e.target.value);
          setMissing(false);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          } else if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
            e.preventDefault();
            void editor.current?.find(query).then((found) => setMissing(!found));
          } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'f') {
            e.preventDefault();
            input.current?.select();
          }
        }}
      />
      {missing && <span className="note-find-missing">見つかりません</span>}
      <button type="button" className="note-find-close" aria-label="閉じる" onMouseDown={(e) => e.preventDefault()} onClick={() => onClose()}>
        ×
      </button>
    </div>
  );
}
