// One desk of the floor: monitor, LED and nameplate. Redraws only when its own data changes.
import { memo } from 'react';
import type { SessionRecord } from '../store';
import { Icon } from '../common/Icon';
import { SessionThumb, type ThumbMode } from '../stage/SessionThumb';
import type { Assigned } from './characters';
import { stateInfo, tierOf, transitionName, type OfficeState } from './model';
import { AgentBadge, Face } from './parts';

export interface CardActions {
  onMouseDown(e: React.MouseEvent, id: string): void;
  togglePin(id: string): void;
  closeCard(id: string): void;
}

const NO_CLICK = () => undefined;

export const DeskCard = memo(function DeskCard(p: {
  session: SessionRecord;
  x: number;
  y: number;
  depth: number;
  state: OfficeState;
  ch: Assigned;
  isMaster: boolean;
  isMain: boolean;
  dragged: boolean;
  outside: boolean;
  kids: number;
  role: string | null;
  pinned: boolean;
  actions: boolean;
  transition: boolean;
  message: string | undefined;
  deptLabel: string;
  mode: ThumbMode;
  actionsFor: CardActions;
}) {
  const { session: s, ch, state: st } = p;
  const info = stateInfo(st);
  const cls = [
    'vo-card',
    `depth-${p.depth}`,
    `state-${st}`,
    `tier-${tierOf(p.isMaster, p.depth)}`,
    p.isMaster ? 'is-master' : '',
    p.isMain ? 'is-main' : '',
    p.dragged ? 'is-dragging' : '',
    p.outside ? 'is-outside' : '',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div
      className={cls}
      data-session-id={s.id}
      hidden={p.outside}
      style={{ left: p.x, top: p.y, '--tone': info.tone, viewTransitionName: p.transition ? transitionName(s.id) : undefined } as React.CSSProperties}
      onMouseDown={(e) => p.actionsFor.onMouseDown(e, s.id)}
    >
      {p.message && (
        <div className="vo-bubble" title={p.message}>
          {p.message}
        </div>
      )}
      {p.isMaster && <span className="vo-crown">👑 マスター</span>}
      <div className="vo-monitor">
        {p.actions && (
          <div className="vo-card-actions">
            <button
              type="button"
              title={p.pinned ? 'ピン留め解除（通常ビューと共有）' : 'ピン留めして大きく表示（通常ビューと共有）'}
              aria-label={p.pinned ? 'ピン留め解除' : 'ピン留め'}
              onClick={() => p.actionsFor.togglePin(s.id)}
            >
              <Icon name={p.pinned ? 'pin-off' : 'pin'} />
            </button>
            <button type="button" title="閉じて休憩中へ移動" aria-label="閉じて休憩中へ移動" onClick={() => p.actionsFor.closeCard(s.id)}>
              <Icon name="kill" />
            </button>
          </div>
        )}
        <div className="vo-screen">
          <span className="vo-led" title={info.label} data-state={st} style={{ background: info.tone }} />
          <SessionThumb session={s} bare mode={p.mode} onClick={NO_CLICK} />
        </div>
      </div>
      <div className="vo-plate">
        <Face c={ch} working={st === 'working'} />
        <div className="vo-plate-text">
          <div className="vo-name">
            {ch.name}
            {p.kids > 0 && <span className="vo-kids">子{p.kids}</span>}
          </div>
          <div className="vo-state-line" style={{ color: info.tone }}>
            <bdi>{s.label}</bdi> · {info.label}
          </div>
          <div className="vo-dept-line" title={s.cwd}>
            <span aria-hidden="true">🏢</span>
            <span className="vo-dept-name">{p.deptLabel}</span>
            <AgentBadge agent={s.agentKind} />
            {p.role && (
              <span className="vo-role" title="ロール">
                {p.role}
              </span>
            )}
          </div>
        </div>
      </div>
    </div>
  );
});
