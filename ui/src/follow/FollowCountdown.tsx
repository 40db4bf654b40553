// The follow toggle of the top bar and the countdown toast before main passes on.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { useSessionStore } from '../store';
import { track } from '../analytics/track';
import { Icon } from '../common/Icon';
import './follow.css';
import type { Countdown, FollowController } from './follow';

const LEAVE_MS = 160;

export function FollowToggle({ label }: { label: (cap: string) => string }) {
  const on = useSessionStore((s) => s.followMode);
  const key = label('⌘M');
  return (
    <button
      type="button"
      className={on ? 'korvane-mode-toggle active' : 'korvane-mode-toggle'}
      title={on ? `自動入れ替え ON — 指示を送ると、次の指示待ちセッションへ自動で移動 (${key})` : `自動入れ替え OFF — クリックで ON (${key})`}
      aria-pressed={on}
      onClick={() => {
        const s = useSessionStore.getState();
        s.toggleFollowMode();
        track('mode_changed', { mode: 'follow', value: useSessionStore.getState().followMode, method: 'click' });
      }}
    >
      <Icon name="repeat" />
    </button>
  );
}

export function FollowCountdown({ follow }: { follow: FollowController }) {
  const c = useSyncExternalStore(
    (l) => follow.subscribe(l),
    () => follow.countdown,
  );

  // The toast leaves the way it came: the last record stays drawn while it fades out.
  const [shown, setShown] = useState<Countdown | null>(c);
  useEffect(() => {
    if (c) {
      setShown(c);
      return;
    }
    const t = setTimeout(() => setShown(null), LEAVE_MS);
    return () => clearTimeout(t);
  }, [c]);
  const d = c ?? shown;
  if (!d) return null;
  return (
    <div className={c ? 'follow-countdown' : 'follow-countdown leaving'} role={c ? 'status' : undefined} key={`${d.id}-${d.from}`} aria-hidden={!c}>
      <div className="follow-bar" style={{ animationDuration: `${d.delay}ms` }} />
      <div className="follow-content">
        <div className="follow-lead">次の指示待ちへ切替:</div>
        <div className="follow-target">{d.label}</div>
      </div>
      <button type="button" className="follow-cancel" onClick={() => follow.cancel()}>
        ESC キャンセル
      </button>
    </div>
  );
}
