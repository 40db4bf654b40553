// The update dialog: the state of the last check, the offered release notes and the actions.
import './updater.css';
import { checkForUpdates, downloadAndInstall, parseReleaseNotes, type UpdaterState } from './updateState';
import { useOverlayWhile } from './overlay';
import { shownError } from '../ipc';

function Body({ state }: { state: UpdaterState }) {
  switch (state.status) {
    case 'idle':
      return <p>更新を確認するには下のボタンを押してください。</p>;
    case 'checking':
      return <p>確認中…</p>;
    case 'uptodate':
      return <p>✓ 最新バージョンを使用しています。</p>;
    case 'available': {
      const items = parseReleaseNotes(state.body);
      return (
        <>
          <p>
            新バージョン <b>{state.version}</b> が使えます 🎉
          </p>
          {items.length > 0 ? (
            <ul className="updater-notes">
              {items.map((it, i) => (
                <li key={i}>
                  <div className="updater-note-title">{it.title}</div>
                  {it.desc && <div className="updater-note-desc">{it.desc}</div>}
                </li>
              ))}
            </ul>
          ) : (
            state.body && <pre className="updater-notes-raw">{state.body}</pre>
          )}
        </>
      );
    }
    case 'downloading':
      return <p>ダウンロード中 {state.progress === undefined ? '…' : `${Math.round(state.progress * 100)}%`}</p>;
    case 'installing':
      return <p>インストール中。完了後アプリが再起動します…</p>;
    case 'error':
      return (
        <p className="updater-error" title={state.error}>
          エラー: {shownError(state.error ?? '').text}
        </p>
      );
  }
}

export function UpdaterDialog({ open, state, onClose }: { open: boolean; state: UpdaterState; onClose: () => void }) {
  useOverlayWhile(open);
  if (!open) return null;
  const canCheck = state.status === 'idle' || state.status === 'uptodate' || state.status === 'error';
  return (
    <div className="updater-overlay" onClick={onClose}>
      <div className="updater-dialog" role="dialog" aria-label="アップデート" onClick={(e) => e.stopPropagation()}>
        <div className="updater-header">
          <span>アップデート</span>
          <button type="button" className="updater-close" title="閉じる" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="updater-body">
          <Body state={state} />
        </div>
        <div className="updater-actions">
          {canCheck && (
            <button type="button" onClick={() => void checkForUpdates()}>
              更新を確認
            </button>
          )}
          {state.status === 'available' && (
            <button type="button" className="primary" onClick={() => void downloadAndInstall()}>
              ダウンロードして再起動
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
