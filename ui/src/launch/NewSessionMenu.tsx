// The chevron beside the new-session button: a menu of the plain session, every installed
// plugin, and the plugin library.
import { useEffect, useState } from 'react';
import { usePluginInstalls, useSessionStore } from '../store';
import { sessionOps } from '../sessions';
import { entryForPlugin } from '../plugins/catalog';
import { PluginIcon } from './PluginLibraryDialog';

export function NewSessionMenu({ group }: { group: React.RefObject<HTMLElement | null> }) {
  const [open, setOpen] = useState(false);
  const installed = usePluginInstalls((s) => s.installed);

  useEffect(() => {
    void usePluginInstalls.getState().refresh();
  }, []);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!group.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('mousedown', onDown, true);
    return () => window.removeEventListener('mousedown', onDown, true);
  }, [open, group]);

  const plugins = [...installed].map((id) => entryForPlugin(id)).filter((e) => e.workspaceId !== undefined);
  const choose = (act: () => void) => {
    setOpen(false);
    act();
  };

  return (
    <>
      <button
        type="button"
        className="new-session-chevron"
        title="プラグインを選んで新規セッション"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        ▾
      </button>
      {open && (
        <div className="new-session-menu" role="menu">
          <div className="new-session-menu-head">セッションを開く</div>
          <button type="button" role="menuitem" className="new-session-item" data-plugin="plain" onClick={() => choose(() => void sessionOps.startSession())}>
            <span className="plugin-icon-text">▢</span>
            <span className="new-session-item-text">
              <span className="new-session-item-label">通常</span>
              <span className="new-session-item-desc">フォルダ選択 → Claude Code 起動</span>
            </span>
          </button>
          {plugins.map((e) => (
            <button
              type="button"
              role="menuitem"
              key={e.id}
              className="new-session-item"
              data-plugin={e.id}
              onClick={() => choose(() => void sessionOps.startSession({ plugin: e.id }))}
            >
              <PluginIcon entry={e} />
              <span className="new-session-item-text">
                <span className="new-session-item-label">{e.label}</span>
                <span className="new-session-item-desc">{e.description}</span>
              </span>
            </button>
          ))}
          <div className="new-session-menu-sep" role="separator" />
          <button
            type="button"
            role="menuitem"
            className="new-session-item new-session-library"
            onClick={() => choose(() => useSessionStore.getState().setPluginLibraryOpen(true))}
          >
            <span className="plugin-icon-text">＋</span>
            <span className="new-session-item-text">
              <span className="new-session-item-label">プラグインを追加…</span>
              <span className="new-session-item-desc">Plugin Library を開く</span>
            </span>
          </button>
        </div>
      )}
    </>
  );
}
