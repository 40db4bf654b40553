// The plugin library: every built-in plugin and every plugin the user made, to install,
// uninstall, create, import and export.
import { useEffect, useRef, useState } from 'react';
import { alertText } from '../ipc';
import { usePluginInstalls, useSessionStore } from '../store';
import { sessionOps } from '../sessions';
import { installableEntries, isBuiltinPlugin, isPluginInstalled, userPluginEntry, userPluginIds, type PluginEntry } from '../plugins/catalog';
import { installPlugin, uninstallPlugin } from '../plugins/install';
import { createCustom, exportPlugin, importCustom } from '../plugins/userPlugins';
import './launch.css';

/// Importing a plugin file from the chooser, once at a time; the imported plugin is started.
export function usePluginImport(startPlugin: (id: string) => void): { importing: boolean; runImport(): Promise<void> } {
  const [importing, setImporting] = useState(false);
  const runImport = async () => {
    if (importing) return;
    setImporting(true);
    try {
      const result = await importCustom();
      if (result) startPlugin(result.slug);
    } catch (err) {
      window.alert(alertText('インポートに失敗しました', err));
    } finally {
      setImporting(false);
    }
  };
  return { importing, runImport };
}

/// The library's rows: the catalogue's plugins with a workspace, then the user-made ones by id.
export function libraryEntries(installed: ReadonlySet<string>): PluginEntry[] {
  return [...installableEntries(), ...userPluginIds(installed).map(userPluginEntry)];
}

/// The entry's image, or its icon text when it has none or the image does not load.
export function PluginIcon({ entry }: { entry: PluginEntry }) {
  const [broken, setBroken] = useState<string | null>(null);
  if (entry.iconUrl && broken !== entry.iconUrl) {
    return <img className="plugin-icon-img" src={entry.iconUrl} alt="" onError={() => setBroken(entry.iconUrl ?? null)} />;
  }
  return <span className="plugin-icon-text">{entry.icon}</span>;
}

export function PluginLibraryDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const installed = usePluginInstalls((s) => s.installed);
  const loading = usePluginInstalls((s) => s.loading);
  const [creating, setCreating] = useState<'hidden' | 'shown' | 'busy'>('hidden');
  const [name, setName] = useState('');
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [exportAsk, setExportAsk] = useState<string | null>(null);
  const { importing, runImport } = usePluginImport((id) => startPlugin(id));
  const nameField = useRef<HTMLInputElement | null>(null);

  useEffect(() => {
    if (!open) return;
    useSessionStore.getState().pushOverlay();
    void usePluginInstalls.getState().refresh();
    return () => useSessionStore.getState().popOverlay();
  }, [open]);
  useEffect(() => {
    if (creating === 'shown') nameField.current?.focus();
  }, [creating]);
  if (!open) return null;

  const startPlugin = (id: string) => {
    onClose();
    void sessionOps.startSession({ plugin: id });
  };
  const markBusy = (id: string, on: boolean) =>
    setBusy((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const submitCreate = async () => {
    const trimmed = name.trim();
    if (!trimmed || creating === 'busy') return;
    setCreating('busy');
    try {
      const id = await createCustom(trimmed);
      setName('');
      setCreating('hidden');
      startPlugin(id);
    } catch (err) {
      setCreating('hidden');
      window.alert(alertText('プラグイン作成に失敗しました', err));
    }
  };
  const runExport = async (id: string, includeData: boolean) => {
    setExportAsk(null);
    try {
      await exportPlugin(id, includeData);
    } catch (err) {
      window.alert(alertText('エクスポートに失敗しました', err));
    }
  };
  const runInstall = async (e: PluginEntry) => {
    markBusy(e.id, true);
    try {
      await installPlugin(e.id);
    } catch (err) {
      window.alert(alertText('インストールに失敗しました', err));
    } finally {
      markBusy(e.id, false);
    }
  };
  const runUninstall = async (e: PluginEntry) => {
    if (!window.confirm(`${e.label} をアンインストールしますか？\n(${e.workspaceId} の workspace 内データ — settings.json / reports/ — も全て削除されます)`))
      return;
    markBusy(e.id, true);
    try {
      await uninstallPlugin(e.id);
    } catch (err) {
      // The row stays as it was; the next refresh shows what is really there.
      console.warn('[plugin] uninstall failed', err);
    } finally {
      markBusy(e.id, false);
    }
  };

  return (
    <div className="plugin-lib-overlay" onMouseDown={(ev) => ev.target === ev.currentTarget && onClose()}>
      <div className="plugin-lib-dialog" role="dialog" aria-label="プラグイン管理">
        <div className="plugin-lib-head">
          <span className="plugin-lib-title">プラグイン</span>
          <button
            type="button"
            className="plugin-lib-import"
            title=".korvane.json から自作プラグインを取り込む"
            disabled={importing}
            onClick={() => void runImport()}
          >
            {importing ? '取り込み中…' : '⤓ インポート'}
          </button>
          <button
            type="button"
            className="plugin-lib-new"
            title="Claude に作らせる新しいプラグイン"
            onClick={() => setCreating((c) => (c === 'hidden' ? 'shown' : c === 'shown' ? 'hidden' : c))}
          >
            ＋ 新規プラグインを作成
          </button>
          <button type="button" className="plugin-lib-close" title="閉じる" onClick={onClose}>
            ✕
          </button>
        </div>
        {creating !== 'hidden' && (
          <form
            className="plugin-lib-create"
            onSubmit={(ev) => {
              ev.preventDefault();
              void submitCreate();
            }}
          >
            <input
              ref={nameField}
              className="plugin-lib-name"
              placeholder="新しいプラグインの名前 (例: 天気ダッシュボード)"
              value={name}
              onChange={(ev) => setName(ev.target.value)}
            />
            <button type="submit" className="plugin-lib-create-go" disabled={creating === 'busy' || name.trim() === ''}>
              {creating === 'busy' ? '作成中…' : '作成して開く'}
            </button>
            <button type="button" className="plugin-lib-create-cancel" onClick={() => setCreating('hidden')}>
              キャンセル
            </button>
          </form>
        )}
        <div className="plugin-lib-note">
          Belmor が公開しているプラグイン一覧。Install すると<code>~/korvane/plugins/&lt;id&gt;/</code>に workspace が作られ、
          新規セッションメニューから起動できるようになります。
        </div>
        <div className="plugin-lib-list">
          {libraryEntries(installed).map((e) => {
            const isInstalled = isPluginInstalled(installed, e);
            const userMade = !isBuiltinPlugin(e.id);
            const working = busy.has(e.id);
            return (
              <div key={e.id} className="plugin-lib-row" data-plugin={e.id}>
                <PluginIcon entry={e} />
                <div className="plugin-lib-text">
                  <div className="plugin-lib-label">{e.label}</div>
                  <div className="plugin-lib-desc">{e.description}</div>
                </div>
                <div className="plugin-lib-actions">
                  {userMade && isInstalled && exportAsk === e.id ? (
                    <>
                      <button
                        type="button"
                        className="plugin-lib-export-plain"
                        title="CLAUDE.md / meta.json / HTML 等の定義のみ (共有向き)"
                        onClick={() => void runExport(e.id, false)}
                      >
                        定義のみ
                      </button>
                      <button
                        type="button"
                        className="plugin-lib-export-data"
                        title="記憶・会話履歴・取得データも含める (バックアップ向き)"
                        onClick={() => void runExport(e.id, true)}
                      >
                        データ込み
                      </button>
                      <button type="button" className="plugin-lib-export-back" onClick={() => setExportAsk(null)}>
                        ×
                      </button>
                    </>
                  ) : (
                    <>
                      {userMade && isInstalled && (
                        <button
                          type="button"
                          className="plugin-lib-export"
                          title="このプラグインを .korvane.json に書き出す"
                          onClick={() => setExportAsk(e.id)}
                        >
                          エクスポート
                        </button>
                      )}
                      {isInstalled ? (
                        <button type="button" className="plugin-lib-uninstall" disabled={working} onClick={() => void runUninstall(e)}>
                          {working ? '...' : 'アンインストール'}
                        </button>
                      ) : (
                        <button type="button" className="plugin-lib-install" disabled={working} onClick={() => void runInstall(e)}>
                          {working ? '...' : 'インストール'}
                        </button>
                      )}
                    </>
                  )}
                </div>
              </div>
            );
          })}
        </div>
        {loading && <div className="plugin-lib-loading">読み込み中…</div>}
      </div>
    </div>
  );
}
