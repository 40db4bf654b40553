// The calendar's clock, week grid, list and sidebar card.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import type { SessionRecord } from '../../store';
import type { PluginState } from '../workspaceFiles';
import { PluginIcon } from '../PluginView';
import {
  calendarColours,
  calendarItem,
  cellChips,
  eventsOf,
  isPast,
  localDate,
  nextEvent,
  nextEventLabel,
  OTHER_CALENDAR,
  weekColumns,
  type CalEvent,
} from './gcal';
import { renderReviewList } from './reviewHost';

export const CLOCK_STYLE_KEY = 'korvane.gcalClockStyle.v1';
export const CLOCK_SIZE_KEY = 'korvane.gcalClockSize.v1';

export const CLOCK_FACES = [
  ['digital', 'デジタル'],
  ['seconds', '秒つき'],
  ['ampm', '12時間'],
  ['big', '特大'],
  ['jp', '日本語'],
  ['weekday', '曜日強調'],
  ['minimal', 'ミニマル'],
  ['mono', '等幅'],
  ['segment', 'セグメント'],
  ['analog', 'アナログ'],
] as const;
export type ClockFace = (typeof CLOCK_FACES)[number][0];

export const CLOCK_SIZES = [
  ['s', '小', 0.7],
  ['m', '普通', 1],
  ['l', '大', 1.45],
  ['xl', '巨大', 2],
  ['monster', 'モンスター', 2.8],
] as const;
export type ClockSize = (typeof CLOCK_SIZES)[number][0];

export const storedFace = (): ClockFace => {
  const v = localStorage.getItem(CLOCK_STYLE_KEY);
  return (CLOCK_FACES.find(([id]) => id === v)?.[0] ?? 'digital') as ClockFace;
};
export const storedSize = (): ClockSize => {
  const v = localStorage.getItem(CLOCK_SIZE_KEY);
  return (CLOCK_SIZES.find(([id]) => id === v)?.[0] ?? 'm') as ClockSize;
};
const factorOf = (s: ClockSize) => CLOCK_SIZES.find(([id]) => id === s)![2];

const WEEKDAYS = ['日', '月', '火', '水', '木', '金', '土'];
const p2 = (n: number) => String(n).padStart(2, '0');
export const dateLine = (d: Date) => `${d.getFullYear()}年${d.getMonth() + 1}月${d.getDate()}日 (${WEEKDAYS[d.getDay()]})`;

function useNow(ms = 500): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const t = setInterval(() => setNow(new Date()), ms);
    return () => clearInterval(t);
  }, [ms]);
  return now;
}

export function ClockFaceView({ face, now, factor }: { face: ClockFace; now: Date; factor: number }) {
  const h = now.getHours();
  const m = now.getMinutes();
  const s = now.getSeconds();
  const colon = <span className={now.getMilliseconds() >= 500 ? 'clk-colon dim' : 'clk-colon'}>:</span>;
  const hhmm = (
    <span className="clk-time">
      {p2(h)}
      {colon}
      {p2(m)}
    </span>
  );
  const date = <div className="clk-date">{dateLine(now)}</div>;
  const style = { '--clk': factor } as CSSProperties;
  switch (face) {
    case 'seconds':
      return (
        <div className="clk clk-seconds" style={style}>
          {hhmm}
          <span className="clk-sec">{p2(s)}</span>
          {date}
        </div>
      );
    case 'ampm':
      return (
        <div className="clk clk-ampm" style={style}>
          <span className="clk-time">
            {h % 12 === 0 ? 12 : h % 12}
            {colon}
            {p2(m)}
          </span>
          <span className="clk-ampm-mark">{h < 12 ? 'AM' : 'PM'}</span>
          {date}
        </div>
      );
    case 'big':
      return (
        <div className="clk clk-big" style={style}>
          <span className="clk-time" style={{ fontSize: `calc(56px * ${factor})` }}>
            {p2(h)}
            {colon}
            {p2(m)}
          </span>
        </div>
      );
    case 'jp':
      return (
        <div className="clk clk-jp" style={style}>
          <span className="clk-time">
            {h}
            <small>時</small>
            {m}
            <small>分</small>
          </span>
          {date}
        </div>
      );
    case 'weekday':
      return (
        <div className="clk clk-weekday" style={style}>
          <span className="clk-wd" style={{ fontSize: `calc(30px * ${factor})` }}>
            {WEEKDAYS[now.getDay()]}
          </span>
          {hhmm}
        </div>
      );
    case 'minimal':
      return (
        <div className="clk clk-minimal" style={style}>
          <span className="clk-time" style={{ fontSize: `calc(22px * ${factor})` }}>
            {p2(h)}
            {colon}
            {p2(m)}
          </span>
          <span className="clk-date">{`${now.getMonth() + 1}/${now.getDate()} (${WEEKDAYS[now.getDay()]})`}</span>
        </div>
      );
    case 'analog': {
      const hand = (deg: number, len: number, width: number, cls: string) => {
        const r = (deg * Math.PI) / 180;
        return <line className={cls} x1={50} y1={50} x2={50 + len * Math.sin(r)} y2={50 - len * Math.cos(r)} strokeWidth={width} strokeLinecap="round" />;
      };
      return (
        <div className="clk clk-analog" style={style}>
          <svg width={72} height={72} viewBox="0 0 100 100" style={{ width: `calc(72px * ${factor})`, height: `calc(72px * ${factor})` }}>
            <circle cx={50} cy={50} r={46} className="clk-ring" fill="none" />
            {Array.from({ length: 12 }, (_, i) => {
              const r = (i * 30 * Math.PI) / 180;
              return (
                <line
                  key={i}
                  className="clk-tick"
                  x1={50 + 40 * Math.sin(r)}
                  y1={50 - 40 * Math.cos(r)}
                  x2={50 + 44 * Math.sin(r)}
                  y2={50 - 44 * Math.cos(r)}
                />
              );
            })}
            {hand((h % 12) * 30 + m * 0.5, 26, 3.5, 'clk-hour')}
            {hand(m * 6 + s * 0.1, 36, 2.5, 'clk-minute')}
            {hand(s * 6, 40, 1.2, 'clk-second')}
            <circle cx={50} cy={50} r={2.5} className="clk-dot" />
          </svg>
          {date}
        </div>
      );
    }
    default:
      return (
        <div className={`clk clk-${face}`} style={style}>
          {hhmm}
          {date}
        </div>
      );
  }
}

export function CalendarClock() {
  const now = useNow();
  const [face, setFace] = useState<ClockFace>(storedFace);
  const [size, setSize] = useState<ClockSize>(storedSize);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [open]);
  return (
    <div className="gcal-clock-box" ref={box}>
      <div className="gcal-clock" title="クリックで時計の表示を変更" onClick={() => setOpen((o) => !o)}>
        <ClockFaceView face={face} now={now} factor={factorOf(size)} />
      </div>
      {open && (
        <div className="gcal-clock-picker">
          <div className="gcal-clock-sizes">
            {CLOCK_SIZES.map(([id, label]) => (
              <button
                type="button"
                key={id}
                className={id === size ? 'on' : ''}
                onClick={() => {
                  setSize(id);
                  localStorage.setItem(CLOCK_SIZE_KEY, id);
                }}
              >
                {label}
              </button>
            ))}
          </div>
          <div className="gcal-clock-faces">
            {CLOCK_FACES.map(([id, label]) => (
              <button
                type="button"
                key={id}
                className={id === face ? 'on' : ''}
                onClick={() => {
                  setFace(id);
                  localStorage.setItem(CLOCK_STYLE_KEY, id);
                }}
              >
                <ClockFaceView face={id} now={now} factor={0.5} />
                <span>{label}</span>
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

const HINT = (
  <div className="plugin-view-hint">
    下の入力欄で自由に頼めます。込み入った見せ方は <b>Artifact タブ</b> で Claude が自由に生成します。
  </div>
);

const p2t = (iso: string) => {
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return '';
  const d = new Date(t);
  return `${p2(d.getHours())}:${p2(d.getMinutes())}`;
};

function WeekGrid({ events, now, onOpen }: { events: CalEvent[]; now: Date; onOpen: (id: string) => void }) {
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const colours = useMemo(() => calendarColours(events), [events]);
  const cols = weekColumns(events, now, hidden);
  const toggle = (set: Set<string>, k: string) => {
    const next = new Set(set);
    if (next.has(k)) next.delete(k);
    else next.add(k);
    return next;
  };
  return (
    <div className="gcal-week">
      <div className="gcal-legend">
        {[...colours].map(([name, colour]) => (
          <button
            type="button"
            key={name}
            className={hidden.has(name) ? 'off' : ''}
            title={hidden.has(name) ? 'クリックで表示' : 'クリックで非表示'}
            onClick={() => setHidden((h) => toggle(h, name))}
          >
            <span className="gcal-dot" style={{ background: colour }} />
            {name}
          </button>
        ))}
      </div>
      <div className="gcal-grid">
        {cols.map((c) => {
          const chips = cellChips(c.events, expanded.has(c.date));
          const headCls = ['gcal-head', c.weekday === 0 && 'sun', c.weekday === 6 && 'sat'].filter(Boolean).join(' ');
          return (
            <div
              key={c.date}
              className={['gcal-cell', c.today && 'today', c.past && 'past', !c.events.length && 'empty'].filter(Boolean).join(' ')}
              data-date={c.date}
            >
              <div className={headCls}>
                <span>{c.head}</span> <span>{c.label}</span>
              </div>
              {chips.shown.map((e) => {
                const colour = colours.get(e.calendar ?? OTHER_CALENDAR) ?? '#7a8b99';
                const past = isPast(e, now);
                return (
                  <button
                    type="button"
                    key={e.id}
                    className={['gcal-chip', e.allDay && 'allday', past && 'past'].filter(Boolean).join(' ')}
                    style={e.allDay ? { background: colour, color: '#fff' } : { background: `${colour}2e`, borderLeftColor: colour }}
                    title={`${e.title}${e.calendar ? ` — ${e.calendar}` : ''}`}
                    onClick={() => onOpen(e.id)}
                  >
                    {e.allDay ? e.title || '(無題)' : `${p2t(e.start)}${e.end ? `–${p2t(e.end)}` : ''} ${e.title || '(無題)'}`}
                  </button>
                );
              })}
              {chips.more !== undefined && (
                <button type="button" className="gcal-more" title="クリックで全件表示" onClick={() => setExpanded((x) => toggle(x, c.date))}>
                  {`+${chips.more}件`}
                </button>
              )}
              {chips.fold && (
                <button type="button" className="gcal-more" title="クリックで畳む" onClick={() => setExpanded((x) => toggle(x, c.date))}>
                  畳む
                </button>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function CalendarTab({ state, session, list }: { state: PluginState | null; session: SessionRecord; list: boolean }) {
  const events = useMemo(() => eventsOf(state), [state]);
  const now = new Date();
  const items = (list ? [...events].sort((a, b) => (a.start < b.start ? 1 : a.start > b.start ? -1 : 0)) : events).map((e) => calendarItem(e, now));
  if (!events.length)
    return (
      <div className="gcal-tab">
        <CalendarClock />
        <div className="plugin-view-empty">予定はありません。</div>
        {!list && HINT}
      </div>
    );
  return (
    <div className="gcal-tab">
      <CalendarClock />
      {renderReviewList({
        items,
        config: { what: '予定', labels: [] },
        session,
        updatedAt: state?.updated_at,
        renderMain: list ? undefined : (open) => <WeekGrid events={events} now={now} onOpen={open} />,
      })}
    </div>
  );
}

export function CalendarSidebar({ state, iconUrl }: { state: PluginState | null; iconUrl: string }) {
  const now = useNow();
  const face = storedFace();
  const factor = Math.min(factorOf(storedSize()), 1.4);
  const next = nextEvent(eventsOf(state), now);
  return (
    <div className="plugin-card gcal-card">
      <div className="plugin-card-head">
        <PluginIcon icon="📅" iconUrl={iconUrl} size={18} />
        <span className="plugin-card-title">カレンダー</span>
      </div>
      <ClockFaceView face={face} now={now} factor={factor} />
      <div className="gcal-next">
        <div className="gcal-next-head">次の予定</div>
        {next ? (
          <div className="gcal-next-event" data-today={localDate(now)}>
            <span className="gcal-next-time">{nextEventLabel(next, now)}</span> <span>{next.title || '(無題)'}</span>
          </div>
        ) : (
          <div className="gcal-next-none">この先の予定はありません</div>
        )}
      </div>
    </div>
  );
}
