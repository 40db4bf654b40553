// What both note pages share: the page element with its theme, font and height, the toolbar's
// font, theme and history controls, the history panel, the pointer menu and the chat button.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { usePluginUiValue } from '../../store';
import {
  askAssistantAbout,
  fontOf,
  historyPreview,
  listHistory,
  NOTE_FONTS,
  readNotePrefs,
  writeNotePref,
  type HistoryEntry,
  type NoteTheme,
} from './noteModel';
import { liveNoteFs } from './useNoteSync';
import './notes.css';

export function useNotePrefs(folder: string, pageId: string) {
  const [prefs, setPrefs] = useState(() => readNotePrefs(window.localStorage, folder, pageId));
  useEffect(() => setPrefs(readNotePrefs(window.localStorage, folder, pageId)), [folder, pageId]);
  return {
    ...prefs,
    setFont(font: string) {
      writeNotePref(window.localStorage, folder, pageId, 'font', font);
      setPrefs((p) => ({ ...p, font }));
    },
    setTheme(theme: NoteTheme) {
      writeNotePref(window.localStorage, folder, pageId, 'theme', theme);
      setPrefs((p) => ({ ...p, theme }));
    },
  };
}

export type NotePrefs = ReturnType<typeof useNotePrefs>;

/// Fills the plugin body down to 16 px above its bottom edge, at least 280 px.
function useFillHeight() {
  const ref = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(280);
  useLayoutEffect(() => {
    const measure = () => {
      const el = ref.current;
      if (!el) return;
      const body = el.closest('.plugin-tab-area') ?? el.parentElement;
      const bottom = body ? body.getBoundingClientRect().bottom : window.innerHeight;
      setHeight(Math.max(280, Math.floor(bottom - el.getBoundingClientRect().top - 16)));
    };
    measure();
    const t = window.setTimeout(measure, 200);
    window.addEventListener('resize', measure);
    return () => {
      window.clearTimeout(t);
      window.removeEventListener('resize', measure);
    };
  }, []);
  return { ref, height };
}

export function NoteFrame({ sessionId, prefs, children }: { sessionId: string; prefs: NotePrefs; children: ReactNode }) {
  const { ref, height } = useFillHeight();
  return (
    <div ref={ref} className={`note-page theme-${prefs.theme}`} data-theme={prefs.theme} style={{ fontFamily: fontOf(prefs.font).family, height }}>
      {children}
      <NoteChatButton sessionId={sessionId} />
    </div>
  );
}

const selectedText = () => (window.getSelection()?.toString() ?? '').trim();

function NoteChatButton({ sessionId }: { sessionId: string }) {
  const [open, setOpen] = usePluginUiValue<boolean>(sessionId, 'assistantOpen', false);
  const tip = open ? 'チャットを閉じる' : 'このノートについて Claude に依頼 (テキスト選択中ならその範囲)';
  return (
    <button
      type="button"
      className="note-chat-button"
      data-tab-shell-skip=""
      title={tip}
      aria-label={open ? 'チャットを閉じる' : 'Claude に依頼'}
      // Keeps the selection: the press must not take the focus from the editor.
      onMouseDown={(e) => e.preventDefault()}
      onClick={(e) => {
        e.stopPropagation();
        const text = selectedText();
        if (open && !text) setOpen(false);
        else askAssistantAbout(text);
      }}
    >
      {open ? '✕' : '💬'}
    </button>
  );
}

export function NoteControls({ prefs, onHistory }: { prefs: NotePrefs; onHistory(): void }) {
  return (
    <>
      <select className="note-font" title="本文フォント" value={prefs.font} onChange={(e) => prefs.setFont(e.target.value)}>
        {NOTE_FONTS.map((f) => (
          <option key={f.id} value={f.id}>
            {f.label}
          </option>
        ))}
      </select>
      <button
        type="button"
        className="note-theme"
        title={prefs.theme === 'light' ? 'ダークモードにする' : 'ライトモードにする'}
        onClick={() => prefs.setTheme(prefs.theme === 'light' ? 'dark' : 'light')}
      >
        {prefs.theme === 'light' ? '☾' : '☀'}
      </button>
      <button type="button" className="note-history-button" title="24時間以内の履歴" onClick={onHistory}>
        履歴
      </button>
    </>
  );
}

export function HistoryPanel({ folder, pageId, onPick, onClose }: { folder: string; pageId: string; onPick(md: string): void; onClose(): void }) {
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  useEffect(() => {
    let live = true;
    void listHistory(liveNoteFs, folder, pageId).then((e) => live && setEntries(e));
    return () => {
      live = false;
    };
  }, [folder, pageId]);
  const list = entries ?? [];
  return (
    <div className="note-history-layer" onClick={onClose}>
      <div className="note-history" role="dialog" onClick={(e) => e.stopPropagation()}>
        <div className="note-history-head">
          <span>{`履歴 (24時間以内・${list.length})`}</span>
          <button type="button" onClick={onClose}>
            ✕
          </button>
        </div>
        {entries !== null && list.length === 0 && <div className="note-history-empty">履歴はまだありません</div>}
        {list.map((e, i) => (
          <button key={`${e.at}-${i}`} type="button" className="note-history-entry" title="この版に戻す" onClick={() => onPick(e.md)}>
            <span className="note-history-at">{new Date(e.at).toLocaleString()}</span>
            <span className="note-history-preview">{historyPreview(e.md)}</span>
          </button>
        ))}
      </div>
    </div>
  );
}

export interface MenuItem {
  label?: string;
  run?(): void;
}

/// A menu at the pointer; any click, scroll or Escape closes it.
export function PointerMenu({ at, items, onClose }: { at: { x: number; y: number }; items: MenuItem[]; onClose(): void }) {
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    const outside = (e: MouseEvent) => !(e.target as Element).closest?.('.note-menu') && onClose();
    window.addEventListener('mousedown', outside, true);
    window.addEventListener('wheel', onClose, true);
    window.addEventListener('scroll', onClose, true);
    window.addEventListener('keydown', key, true);
    return () => {
      window.removeEventListener('mousedown', outside, true);
      window.removeEventListener('wheel', onClose, true);
      window.removeEventListener('scroll', onClose, true);
      window.removeEventListener('keydown', key, true);
    };
  }, [onClose]);
  return (
    <div className="note-menu" role="menu" style={{ left: at.x, top: at.y }}>
      {items.map((it, i) =>
        it.label ? (
          <button
            key={i}
            type="button"
            role="menuitem"
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => {
              onClose();
              it.run?.();
            }}
          >
            {it.label}
          </button>
        ) : (
          <hr key={i} />
        ),
      )}
    </div>
  );
}

/// The assistant item of a note's pointer menu, for the selection at the moment it opened.
export function assistantItem(): MenuItem {
  const text = selectedText();
  return { label: text ? '選択範囲について Claude に依頼' : 'このノートについて Claude に依頼', run: () => askAssistantAbout(text) };
}

export function NoteError({ error }: { error: string | null }) {
  if (error === null) return null;
  return <div className="note-error">ノートを読み込めないため、保存しません: {error}</div>;
}
