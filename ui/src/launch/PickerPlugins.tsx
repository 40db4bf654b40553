// The new-session picker's plugins: import, a new plugin by name, and one button per plugin that
// installs it or starts a session of it.
import { useEffect, useRef, useState } from 'react';
import { alertText } from '../ipc';
import { usePluginInstalls, useSessionStore } from '../store';
import { isPluginInstalled, pluginIdOfPath, type PluginEntry } from '../plugins/catalog';
import { installPlugin } from '../plugins/install';
import { createCustom } from '../plugins/userPlugins';
import { libraryEntries, PluginIcon, usePluginImport } from './PluginLibraryDialog';

type Shown = { badge: string; title: string; disabled: boolean; spinner?: boolean };

function face(e: PluginEntry, state: 'installing' | 'open' | 'installed' | 'absent'): Shown {
  const offer = `${e.label} をインストール: ${e.description}`;
  switch (state) {
    case 'installing':
      return { badge: 'インストール中…', title: offer, disabled: true, spinner: true };
    case 'open':
      return { badge: '開いています', title: 'すでに開いています', disabled: true };
    case 'installed':
      return { badge: '開く', title: e.description, disabled: false };
    default:
      return { badge: 'インストール', title: offer, disabled: false };
  }
}

/// `startPlugin` closes the picker and starts a session of the plugin.
export function PickerPlugins({ startPlugin }: { startPlugin: (id: string) => void }) {
  const installed = usePluginInstalls((s) => s.installed);
  const sessions = useSessionStore((s) => s.sessions);
  const [installing, setInstalling] = useState<ReadonlySet<string>>(new Set());
  const { importing, runImport } = usePluginImport(startPlugin);
  const [name, setName] = useState<string | null>(null);
  // A second Enter while the first creation runs would start the same plugin twice.
  const creating = useRef(false);
  const nameField = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    void usePluginInstalls.getState().refresh();
  }, []);
  const formShown = name !== null;
  useEffect(() => {
    if (formShown) nameField.current?.focus();
  }, [formShown]);

  const entries = libraryEntries(installed);
  if (entries.length === 0) return null;
  const openIds = new Set(sessions.map((s) => pluginIdOfPath(s.cwd)).filter((id): id is string => id !== null));

  const submitNew = async () => {
    const trimmed = (name ?? '').trim();
    if (!trimmed || creating.current) return;
    creating.current = true;
    try {
      startPlugin(await createCustom(trimmed));
    } catch (err) {
      window.alert(alertText('プラグイン作成に失敗しました', err));
    } finally {
      creating.current = false;
    }
  };
  const install = async (e: PluginEntry) => {
    setInstalling((s) => new Set(s).add(e.id));
    try {
      await installPlugin(e.id);
    } catch (err) {
      window.alert(alertText('インストールに失敗しました', err));
    } finally {
      setInstalling((s) => {
        const next = new Set(s);
        next.delete(e.id);
        return next;
      });
    }
  };

  return (
    <>
      <div className="ns-plugin-head">
        <span className="ns-title">プラグイン</span>
        <button
          type="button"
          className="ns-plugin-import"
          title=".korvane.json から自作プラグインを取り込む"
          disabled={importing}
          onClick={() => void runImport()}
        >
          {importing ? '取り込み中…' : '⤓ インポート'}
        </button>
        <button type="button" className="ns-plugin-new" title="Claude に作らせる新しいプラグイン" onClick={() => setName((n) => (n === null ? '' : null))}>
          ＋ 新規プラグイン
        </button>
      </div>
      {name !== null && (
        <form
          className="ns-plugin-form"
          onSubmit={(ev) => {
            ev.preventDefault();
            void submitNew();
          }}
        >
          <input
            ref={nameField}
            className="ns-plugin-name"
            placeholder="プラグイン名 (例: 天気ダッシュボード)"
            value={name}
            onChange={(ev) => setName(ev.target.value)}
          />
          <button type="submit" className="ns-plugin-create" disabled={name.trim() === ''}>
            作成して開く
          </button>
        </form>
      )}
      <div className="ns-plugins">
        {entries.map((e) => {
          const state = installing.has(e.id)
            ? 'installing'
            : e.workspaceId !== undefined && openIds.has(e.workspaceId)
              ? 'open'
              : isPluginInstalled(installed, e)
                ? 'installed'
                : 'absent';
          const f = face(e, state);
          return (
            <button
              type="button"
              key={e.id}
              className="ns-plugin"
              data-plugin={e.id}
              data-state={state}
              title={f.title}
              disabled={f.disabled}
              onClick={() => (state === 'installed' ? startPlugin(e.id) : void install(e))}
            >
              {f.spinner ? <span className="branch-spinner" /> : <PluginIcon entry={e} />}
              <span className="ns-plugin-label">{e.label}</span>
              <span className="ns-plugin-badge">{f.badge}</span>
            </button>
          );
        })}
      </div>
    </>
  );
}
