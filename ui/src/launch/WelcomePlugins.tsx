// The welcome screen's plugin buttons, the most recently started plugin first.
import { useEffect } from 'react';
import { usePluginInstalls, useSessionStore } from '../store';
import { sessionOps } from '../sessions';
import { readPluginUsage, type PluginEntry } from '../plugins/catalog';
import { libraryEntries, PluginIcon } from './PluginLibraryDialog';

/// Installed plugins with a workspace, ordered by their last start (never started counts as 0);
/// plugins started at the same moment keep the library's order.
export function welcomePluginOrder(entries: readonly PluginEntry[], installed: ReadonlySet<string>, usage: Record<string, number>): PluginEntry[] {
  const at = (e: PluginEntry) => {
    const t = usage[e.workspaceId!];
    return typeof t === 'number' && Number.isFinite(t) ? t : 0;
  };
  return entries.filter((e) => e.workspaceId !== undefined && installed.has(e.workspaceId)).sort((a, b) => at(b) - at(a));
}

export function WelcomePlugins() {
  const installed = usePluginInstalls((s) => s.installed);
  useEffect(() => {
    void usePluginInstalls.getState().refresh();
  }, []);
  const openLibrary = () => useSessionStore.getState().setPluginLibraryOpen(true);
  const shown = welcomePluginOrder(libraryEntries(installed), installed, readPluginUsage(window.localStorage));

  return (
    <div className="welcome-plugins">
      <div className="welcome-plugins-head">
        <span>またはプラグインで起動</span>
        <button type="button" className="welcome-link" title="プラグインを追加 / 削除" onClick={openLibrary}>
          プラグイン管理 →
        </button>
      </div>
      {shown.length === 0 ? (
        <button type="button" className="welcome-secondary welcome-no-plugins" onClick={openLibrary}>
          プラグインが未インストールです。クリックして追加 →
        </button>
      ) : (
        <div className="welcome-plugin-list">
          {shown.map((e) => (
            <button
              type="button"
              key={e.id}
              className="welcome-secondary welcome-plugin"
              data-plugin={e.id}
              title={e.description}
              onClick={() => void sessionOps.startSession({ plugin: e.id })}
            >
              <PluginIcon entry={e} />
              {e.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
