// The notes plugin's sidebar card: the chosen note page's text as a small preview.
import { useEffect, useState } from 'react';
import { readTextFile } from '../../ipc';
import { usePluginUiValue, type SessionRecord } from '../../store';
import { useJsonFileWatch } from '../useFileWatch';
import { isPageList, readWorkspaceFile, type PageEntry } from '../workspaceFiles';
import { noteFilePath } from './noteModel';
import { NotePreview } from './NotePreview';
import './notes.css';

const isNotePage = (p: PageEntry) => p.type === 'note' || p.type === 'wysiwyg';

/// The page a notes card shows: the session's chosen one, else the first note page, else the first.
export function sidebarPage(pages: readonly PageEntry[], sidebarNote: string): PageEntry | null {
  return pages.find((p) => p.id === sidebarNote) ?? pages.find(isNotePage) ?? pages[0] ?? null;
}

export function NotesSidebar({ session }: { session: SessionRecord }) {
  const folder = session.cwd.replace(/\/+$/, '');
  const pages = useJsonFileWatch(`${folder}/pages.json`, isPageList) ?? [];
  const [sidebarNote] = usePluginUiValue<string>(session.id, 'sidebarNote', '');
  const page = sidebarPage(pages, sidebarNote);
  const path = page ? noteFilePath(folder, page.id, page.file) : null;
  const [text, setText] = useState('');
  useEffect(() => {
    let live = true;
    setText('');
    if (path) void readWorkspaceFile(readTextFile, path).then((r) => live && setText(r.kind === 'text' ? r.text : ''));
    return () => {
      live = false;
    };
  }, [path]);
  return (
    <div className="plugin-card notes-card">
      <div className="plugin-card-head">
        <span className="plugin-icon">🗒️</span>
        <span className="plugin-card-title">{page?.label ?? 'ノート'}</span>
      </div>
      <div className="notes-card-body">
        {text.trim() ? <NotePreview text={text} className="small" /> : <div className="notes-card-empty">(空のノート)</div>}
      </div>
    </div>
  );
}
