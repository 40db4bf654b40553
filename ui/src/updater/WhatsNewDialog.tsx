// "What's New": shown once after an update to a version that has an entry.
import { useEffect, useState } from 'react';
import { alertText, appVersion } from '../ipc';
import { whatsNewFor, type WhatsNewEntry } from './whatsNew';
import { useOverlayWhile } from './overlay';

/// What the dialog needs of the plugin install store and the session start.
export interface WhatsNewPlugins {
  isInstalled(id: string): boolean;
  refreshInstalled(): void | Promise<void>;
  install(id: string): Promise<void>;
  open(id: string): void | Promise<unknown>;
}

export function WhatsNewDialog({ plugins, readVersion = appVersion }: { plugins: WhatsNewPlugins; readVersion?: () => Promise<string> }) {
  const [shown, setShown] = useState<{ version: string; entry: WhatsNewEntry } | null>(null);
  const [installing, setInstalling] = useState(false);
  const [, setTick] = useState(0);
  useOverlayWhile(shown !== null);

  useEffect(() => {
    let alive = true;
    readVersion().then(
      (version) => {
        if (!alive) return;
        const entry = whatsNewFor(version);
        if (entry) {
          setShown({ version, entry });
          void plugins.refreshInstalled();
        }
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
    // Once per page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!shown) return null;
  const { version, entry } = shown;
  const close = () => setShown(null);
  const plugin = entry.plugin;
  const installed = plugin ? plugins.isInstalled(plugin.id) : false;

  return (
    <div className="updater-overlay" onClick={close}>
      <div className="updater-dialog whatsnew-dialog" role="dialog" aria-label={`v${version} 新機能`} onClick={(e) => e.stopPropagation()}>
        <div className="updater-header whatsnew-header">
          <span>v{version} 新機能</span>
          <button type="button" className="updater-close" title="閉じる" onClick={close}>
            ×
          </button>
        </div>
        <div className="updater-body">
          <h3 className="whatsnew-title">{entry.title}</h3>
          {entry.features?.map((f, i) => (
            <div key={i} className="whatsnew-feature">
              <span className="whatsnew-icon">{f.icon}</span>
              <div>
                <div className="whatsnew-feature-title">{f.title}</div>
                <div className="whatsnew-feature-desc">{f.desc}</div>
                {f.say?.map((p, j) => (
                  <div key={j} className="whatsnew-say">
                    {p}
                  </div>
                ))}
              </div>
            </div>
          ))}
          {entry.lines && (
            <ul className="whatsnew-lines">
              {entry.lines.map((l, i) => (
                <li key={i}>{l}</li>
              ))}
            </ul>
          )}
        </div>
        <div className="updater-actions">
          {plugin &&
            (installed ? (
              <button
                type="button"
                className="primary"
                onClick={() => {
                  close();
                  void plugins.open(plugin.id);
                }}
              >
                {plugin.label}を開く
              </button>
            ) : (
              <button
                type="button"
                className="primary"
                disabled={installing}
                onClick={() => {
                  setInstalling(true);
                  plugins
                    .install(plugin.id)
                    .catch((err: unknown) => window.alert(alertText('インストールに失敗しました', err)))
                    .finally(() => {
                      setInstalling(false);
                      setTick((t) => t + 1);
                    });
                }}
              >
                {installing ? 'インストール中…' : `${plugin.label}を追加する`}
              </button>
            ))}
          <button type="button" onClick={close}>
            あとで
          </button>
        </div>
      </div>
    </div>
  );
}
