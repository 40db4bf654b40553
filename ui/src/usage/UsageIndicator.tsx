// The top bar's rate-limit readout of both agents, fed by the back end's usage events.
import { useEffect, useRef, useState } from 'react';
import { EVENTS, codexUsageNow, refreshUsage, subscribe, type UsageEvent } from '../ipc';
import { useSessionStore } from '../store';
import { Icon } from '../common/Icon';
import { ageText, pctColor, printable, usageView, type UsageView } from './usageText';
import './usage.css';

const REFRESH_LIMIT_MS = 20_000;

function Reading({ view }: { view: UsageView }) {
  if (view.kind === 'failure') return <>{view.message}</>;
  return (
    <>
      {view.parts.map((p, i) => (
        <span key={i} className="usage-section" data-kind={p.label === '週' ? 'week' : 'session'}>
          <span className="usage-label">{p.label}</span>
          <span className="usage-pct" style={{ color: pctColor(p.pct) }}>
            {p.pct}%
          </span>
          {p.left !== null && <span className="usage-left">あと {p.left}</span>}
        </span>
      ))}
    </>
  );
}

/// One agent's reading: its figures, or the failure state with its message.
function ReadingSpan({ reading, now, note = '' }: { reading: UsageEvent; now: number; note?: string }) {
  const view = usageView(reading);
  return (
    <span
      className={view.kind === 'figures' ? 'usage-indicator' : 'usage-indicator error'}
      title={`${view.kind === 'failure' && view.raw ? view.raw : printable(reading.raw, true)}\n\n更新: ${ageText(reading.at, now)}${note}`}
    >
      <Reading view={view} />
    </span>
  );
}

export function UsageIndicator() {
  const [claude, setClaude] = useState<UsageEvent | null>(null);
  const [codex, setCodex] = useState<UsageEvent | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const codexEventSeen = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const codexShown = useSessionStore((s) => s.sessions.some((r) => r.agentKind === 'codex'));

  const stopRefreshing = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setRefreshing(false);
  };

  useEffect(() => {
    let alive = true;
    const offs = [
      subscribe<UsageEvent>(EVENTS.usageUpdated, (e) => {
        setClaude(e);
        stopRefreshing();
      }),
      subscribe<UsageEvent>(EVENTS.usageCodex, (e) => {
        codexEventSeen.current = true;
        setCodex(e);
        stopRefreshing();
      }),
    ];
    codexUsageNow().then(
      (e) => {
        if (alive && !codexEventSeen.current && e) setCodex(e);
      },
      () => undefined,
    );
    return () => {
      alive = false;
      for (const off of offs) off();
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const refresh = () => {
    setRefreshing(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(stopRefreshing, REFRESH_LIMIT_MS);
    refreshUsage().catch(stopRefreshing);
  };

  const now = Date.now();
  return (
    <div className="usage-wrap">
      <button
        type="button"
        className={refreshing ? 'usage-refresh spinning' : 'usage-refresh'}
        disabled={refreshing}
        title="利用状況を今すぐ更新"
        onClick={refresh}
      >
        <Icon name="refresh" size={13} />
      </button>
      {codexShown && <span className="usage-agent">Claude</span>}
      {claude ? (
        <ReadingSpan reading={claude} now={now} />
      ) : (
        <span className="usage-indicator pending" title="バックグラウンドで /usage を取得中…">
          {codexShown ? '' : '利用状況: '}
          {refreshing ? '更新中…' : '取得中…'}
        </span>
      )}
      {codexShown && <span className="usage-agent">Codex</span>}
      {codexShown &&
        (codex ? (
          <ReadingSpan reading={codex} now={now} note={'\n(codex が API を呼んだ時点の値)'} />
        ) : (
          <span className="usage-indicator error" title="codex の利用状況を取得中…">
            取得中…
          </span>
        ))}
    </div>
  );
}
