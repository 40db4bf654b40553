// The branch of a session's folder in its pane header, with the dirty dot and a menu to switch
// to another local branch.
import { useCallback, useEffect, useRef, useState } from 'react';
import { alertText, gitCheckout, gitInfo, type GitInfo } from '../ipc';
import { Icon } from '../common/Icon';
import { useLatest } from '../common/useLatest';

const REFRESH_MS = 4000;

export function BranchSwitcher({ cwd }: { cwd: string }) {
  const [info, setInfo] = useState<GitInfo | null>(null);
  const [open, setOpen] = useState(false);
  const [at, setAt] = useState({ left: 0, top: 0 });
  const [switching, setSwitching] = useState(false);
  const root = useRef<HTMLDivElement | null>(null);
  const current = useLatest(cwd);

  const refresh = useCallback(async () => {
    const asked = cwd;
    const next = await gitInfo(asked).catch(() => null);
    if (current.current === asked) setInfo(next);
  }, [cwd, current]);

  useEffect(() => {
    void refresh();
    const t = setInterval(() => void refresh(), REFRESH_MS);
    return () => clearInterval(t);
  }, [refresh]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open]);

  if (!info) return null;
  const others = info.branches.filter((b) => b !== info.branch);
  const title =
    (info.detached ? 'detached HEAD' : `ブランチ: ${info.branch}`) +
    (info.dirty ? ' ・未コミットの変更あり' : ' ・変更なし') +
    (others.length > 0 ? '\nクリックで切り替え' : '');

  const choose = async (branch: string) => {
    setOpen(false);
    setSwitching(true);
    try {
      await gitCheckout(cwd, branch);
    } catch (err) {
      window.alert(alertText('ブランチ切替に失敗しました', err));
    }
    await refresh();
    setSwitching(false);
  };

  return (
    <div className="branch-switcher" ref={root} onMouseDown={(e) => e.stopPropagation()}>
      <button
        type="button"
        className={info.dirty ? 'branch-btn dirty' : 'branch-btn'}
        title={title}
        disabled={switching}
        onClick={(e) => {
          if (others.length === 0) return;
          // The header clips what overflows it, so the menu is placed on the window.
          const r = e.currentTarget.getBoundingClientRect();
          setAt({ left: r.left, top: r.bottom + 2 });
          setOpen((o) => !o);
        }}
      >
        <Icon name="branch" size={12} />
        <span className="branch-name">{info.branch}</span>
        {info.dirty && <span className="branch-dirty-dot" />}
        {switching ? <span className="branch-spinner" /> : others.length > 0 && <span className="branch-caret">▾</span>}
      </button>
      {open && (
        <div className="branch-menu" role="menu" style={{ left: at.left, top: at.top }}>
          {others.map((b) => (
            <button type="button" key={b} className="branch-menu-item" role="menuitem" title={`${b} に切り替え`} onClick={() => void choose(b)}>
              {b}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
