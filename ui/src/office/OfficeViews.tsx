// The two views over one department: the pinned workspace and the focus view.
import { useEffect, useState } from 'react';
import type { SessionRecord } from '../store';
import { Icon } from '../common/Icon';
import { SessionThumb, type ThumbMode } from '../stage/SessionThumb';
import { SessionPane } from '../stage/SessionPane';
import { characterBook, ROLES, type Assigned } from './characters';
import { stateInfo, type OfficeState } from './model';
import { Face, lastSegment } from './parts';
import { keyText } from '../common/shortcutTable';

export function PinnedWorkspace({
  session,
  others,
  states,
  assigned,
  mode,
  onUnpin,
  onPick,
}: {
  session: SessionRecord;
  others: SessionRecord[];
  states: Map<string, OfficeState>;
  assigned: Map<string, Assigned>;
  mode: ThumbMode;
  onUnpin: () => void;
  onPick: (id: string) => void;
}) {
  const ch = assigned.get(session.id)!;
  const info = stateInfo(states.get(session.id) ?? 'working');
  return (
    <div className="vo-workspace">
      <div className="vo-workspace-main">
        <div className="vo-workspace-head">
          <Face c={ch} working={info.state === 'working'} />
          <b>{ch.name}</b>
          <span>{session.label}</span>
          <span className="vo-dot" style={{ background: info.tone }} />
          <span style={{ color: info.tone }}>{info.label}</span>
          <button type="button" onClick={onUnpin}>
            ピン留め解除
          </button>
        </div>
        <div className="vo-workspace-pane">
          <SessionPane session={session} variant="main" office />
        </div>
      </div>
      <aside className="vo-workspace-side">
        <div className="vo-side-head">
          <b>{lastSegment(session.cwd)}</b>
          <span>{others.length}セッション</span>
        </div>
        {others.map((o) => {
          const st = stateInfo(states.get(o.id) ?? 'working');
          return (
            <button key={o.id} type="button" className="vo-side-item" title={`${o.label}を大きく表示`} onClick={() => onPick(o.id)}>
              <SessionThumb session={o} bare mode={mode} onClick={() => onPick(o.id)} />
              <b>{o.label}</b>
              <span style={{ color: st.tone }}>{st.label}</span>
            </button>
          );
        })}
      </aside>
    </div>
  );
}

export function FocusView({
  focused,
  sessions,
  states,
  assigned,
  mode,
  sidebar,
  onHideSidebar,
  onBack,
  onFocus,
  onWork,
}: {
  focused: SessionRecord;
  sessions: SessionRecord[];
  states: Map<string, OfficeState>;
  assigned: Map<string, Assigned>;
  mode: ThumbMode;
  sidebar: boolean;
  onHideSidebar: () => void;
  onBack: () => void;
  onFocus: (id: string) => void;
  onWork: (id: string) => void;
}) {
  const others = sessions.filter((s) => s.id !== focused.id);
  const [role, setRole] = useState(() => characterBook.roleOf(focused.id) ?? '');
  useEffect(() => setRole(characterBook.roleOf(focused.id) ?? ''), [focused.id]);
  const ch = assigned.get(focused.id)!;
  const info = stateInfo(states.get(focused.id) ?? 'working');
  return (
    <div className="vo-focus">
      <div className="vo-scrim" onClick={onBack} />
      {sidebar && (
        <div className="vo-rail-head">
          <b>{lastSegment(focused.cwd)}</b> 他のセッション
          <button type="button" title={keyText('サイドバーを閉じる (⌘L)')} onClick={onHideSidebar}>
            <Icon name="panel-right" />
          </button>
        </div>
      )}
      <div
        className="vo-focus-card is-focused"
        style={{ left: '1.5%', top: '5%', width: sidebar ? 'calc(100% - 300px)' : '97%', height: '90%' }}
        data-session-id={focused.id}
      >
        <div className="vo-focus-head">
          <button type="button" onClick={onBack}>
            <Icon name="arrow-left" />
            戻る
          </button>
          <Face c={ch} working={info.state === 'working'} />
          <b style={{ color: ch.color }}>{ch.name}</b>
          <span>{focused.label}</span>
          <span className="vo-focus-state" style={{ color: info.tone }}>
            {info.label}
          </span>
          <label className="vo-role-select">
            ロール
            <select
              value={role}
              onChange={(e) => {
                setRole(e.target.value);
                characterBook.setRoleOf(focused.id, e.target.value || null);
              }}
            >
              <option value="">なし</option>
              {ROLES.map((r) => (
                <option key={r} value={r}>
                  {r}
                </option>
              ))}
            </select>
          </label>
          <button type="button" className="vo-work" onClick={() => onWork(focused.id)}>
            <Icon name="external" />
            このセッションで作業
          </button>
        </div>
        <div className="vo-focus-pane">
          <SessionPane session={focused} variant="main" office />
        </div>
      </div>
      {others.map((o, i) => {
        const st = stateInfo(states.get(o.id) ?? 'working');
        const c = assigned.get(o.id)!;
        return (
          <div
            key={o.id}
            className="vo-focus-card vo-rail-card"
            data-session-id={o.id}
            style={{ top: 72 + 174 * i, width: 250, height: 158, left: sidebar ? 'calc(100% - 258px)' : 'calc(100% + 30px)' }}
            onClick={() => onFocus(o.id)}
          >
            <SessionThumb session={o} bare mode={mode} onClick={() => onFocus(o.id)} />
            <div className="vo-plate">
              <Face c={c} working={st.state === 'working'} />
              <b>{c.name}</b>
              <span>
                <bdi>{o.label}</bdi> · {st.label}
              </span>
            </div>
          </div>
        );
      })}
    </div>
  );
}
