// The version in the top bar, which also shows a running check or an offered update.
import type { UpdaterState } from './updateState';

/// `version`: null while not read yet, "" when reading failed.
export function VersionBadge({ version, state, onClick }: { version: string | null; state: UpdaterState; onClick: () => void }) {
  if (state.status === 'checking') {
    return <span className="version-badge-spinner" title="アップデートを確認中…" />;
  }
  if (state.status === 'available' || state.status === 'downloading' || state.status === 'installing') {
    const available = state.status === 'available';
    const title = available ? `アップデート ${state.version ?? '新バージョン'} あり` : '更新中…';
    const label = available ? `↑ ${state.version ?? '更新あり'}` : '更新中…';
    return (
      <button type="button" className="version-badge version-badge-update" title={title} onClick={onClick}>
        {label}
      </button>
    );
  }
  return (
    <button type="button" className="version-badge" title="クリックしてアップデートを確認" onClick={onClick}>
      v{version === null ? '…' : version === '' ? '?' : version}
    </button>
  );
}
