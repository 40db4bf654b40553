// The daily analytics report plugin: its sidebar card, setup form and the cards, table and chart
// tabs over the report its agent writes into state.json.
import { useState } from 'react';
import './services.css';
import { openUrl } from '../../ipc';
import type { SessionRecord } from '../../store';
import { POSTHOG_US_CLOUD } from '../catalog';
import vendors from '../files/vendors.json';
import { PluginSidebarCard } from '../PluginView';
import { registerPluginRenderer, type RenderArgs } from '../renderers';
import { liveSetupDeps, submitSetup, type SetupDeps } from '../setup';
import {
  CHART_BAR_X,
  CHART_WIDTH,
  chartRows,
  fullNumber,
  POSTHOG_SETUP_LEAD,
  productName,
  reportOf,
  sidebarFace,
  signedPct,
  type DailyReport,
} from './dailyReport';

const ICON_URL = '/plugin-icons/posthog.svg';

function DateLine({ report }: { report: DailyReport }) {
  return report.date ? <div className="dr-date">{report.date}</div> : null;
}

function FocusAndAnomalies({ report }: { report: DailyReport }) {
  return (
    <>
      {report.focus && (
        <div className="dr-focus">
          <span className="dr-focus-name">{report.focus.event_name}</span>{' '}
          <span>
            今日 <b>{fullNumber(report.focus.today)}</b>
          </span>{' '}
          <span className="dr-dim">/ 昨日 {fullNumber(report.focus.yesterday)}</span>
        </div>
      )}
      {report.anomalies.length > 0 && (
        <div className="dr-anomalies">
          <div className="dr-anomalies-head">⚠️ 異常値ハイライト</div>
          <ul>
            {report.anomalies.map((a, i) => (
              <li key={i}>{a}</li>
            ))}
          </ul>
        </div>
      )}
    </>
  );
}

export function CardsTab({ state }: { state: unknown }) {
  const report = reportOf(state);
  if (!report) return null;
  return (
    <div className="dr-view dr-cards-view">
      <DateLine report={report} />
      <div className="dr-cards">
        {report.cards.map((c, i) => (
          <div key={i} className="dr-card">
            <div className="dr-card-product">{productName(c.product)}</div>
            <div className="dr-card-today">{fullNumber(c.today)}</div>
            <div className="dr-card-yesterday">昨日 {fullNumber(c.yesterday)}</div>
            <div className={c.delta_pct >= 0 ? 'dr-change up' : 'dr-change down'}>
              {signedPct(c.delta_pct)} {c.delta_pct >= 0 ? '↑' : '↓'}
            </div>
          </div>
        ))}
      </div>
      <FocusAndAnomalies report={report} />
    </div>
  );
}

export function TableTab({ state }: { state: unknown }) {
  const report = reportOf(state);
  if (!report) return null;
  return (
    <div className="dr-view">
      <DateLine report={report} />
      <table className="dr-table">
        <thead>
          <tr>
            <th>product</th>
            <th className="num">今日</th>
            <th className="num">昨日</th>
            <th className="num">変化</th>
          </tr>
        </thead>
        <tbody>
          {report.cards.map((c, i) => (
            <tr key={i}>
              <td className="mono">{productName(c.product)}</td>
              <td className="num">{fullNumber(c.today)}</td>
              <td className="num dr-dim">{fullNumber(c.yesterday)}</td>
              <td className={c.delta_pct >= 0 ? 'num up' : 'num down'}>{signedPct(c.delta_pct)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <FocusAndAnomalies report={report} />
    </div>
  );
}

export function ChartTab({ state }: { state: unknown }) {
  const report = reportOf(state);
  if (!report) return null;
  const { height, rows } = chartRows(report.cards);
  return (
    <div className="dr-view">
      <DateLine report={report} />
      <svg className="dr-chart" width={CHART_WIDTH} height={height} viewBox={`0 0 ${CHART_WIDTH} ${height}`} preserveAspectRatio="xMinYMin meet">
        {rows.map((r, i) => (
          <g key={i}>
            <text x={0} y={r.y + 9.8} className="plugin-chart-label">
              {r.label}
            </text>
            <rect x={CHART_BAR_X} y={r.y} width={r.todayWidth} height={14} className="plugin-chart-bar-today" />
            <text x={CHART_BAR_X + r.todayWidth + 6} y={r.y + 10.5} className="plugin-chart-value">
              {fullNumber(r.today)}
            </text>
            <rect x={CHART_BAR_X} y={r.y + 20} width={r.yesterdayWidth} height={14} className="plugin-chart-bar-yesterday" />
            <text x={CHART_BAR_X + r.yesterdayWidth + 6} y={r.y + 30.5} className="plugin-chart-value">
              {fullNumber(r.yesterday)}
            </text>
          </g>
        ))}
      </svg>
      <div className="dr-legend">
        <span className="dr-legend-today">●</span> 今日 <span className="dr-legend-yesterday">●</span> 昨日
      </div>
      <FocusAndAnomalies report={report} />
    </div>
  );
}

export function DailyReportSidebar({ state }: { state: unknown }) {
  const face = sidebarFace(reportOf(state));
  return (
    <PluginSidebarCard
      icon="📊"
      iconUrl={ICON_URL}
      title="PostHog"
      stat={{ value: face.value, unit: face.unit }}
      lines={face.lines.map((text) => ({ text }))}
      footer={face.footer ?? undefined}
    />
  );
}

/// The connection form. The key is stored in the workspace's private settings.json and never
/// typed: the message names the file in its place.
export function DailyReportSetup({ session, deps = liveSetupDeps }: { session: SessionRecord; deps?: SetupDeps }) {
  const [values, setValues] = useState({ api_key: '', project_id: '', focus_event: '', host: POSTHOG_US_CLOUD });
  const [sent, setSent] = useState(false);
  const set = (k: keyof typeof values) => (e: React.ChangeEvent<HTMLInputElement>) => setValues({ ...values, [k]: e.target.value });
  return (
    <form
      className="plugin-view-body dr-setup"
      onSubmit={(e) => {
        e.preventDefault();
        const trimmed = {
          api_key: values.api_key.trim(),
          project_id: values.project_id.trim(),
          focus_event: values.focus_event.trim(),
          host: values.host.trim(),
        };
        if (sent || !trimmed.api_key || !trimmed.project_id) return;
        setSent(true);
        void submitSetup(deps, {
          sessionId: session.id,
          pluginId: 'posthog-daily',
          folder: session.cwd,
          values: trimmed,
          secretKeys: ['api_key'],
          lead: POSTHOG_SETUP_LEAD,
        }).catch((err: unknown) => console.warn('[posthog-daily] setup failed:', err));
      }}
    >
      <div className="plugin-view-note">PostHog の接続情報を入力してください。次回以降は記憶されるので再入力不要です。</div>
      <label>
        Personal API Key{' '}
        <a
          href={vendors.posthogKeysPage}
          onClick={(e) => {
            e.preventDefault();
            void openUrl(vendors.posthogKeysPage).catch(() => undefined);
          }}
        >
          ここで発行 →
        </a>
        <input type="password" name="api_key" required autoFocus placeholder="phx_xxxxxxxxxxxxxxxxxxxxxxxx" value={values.api_key} onChange={set('api_key')} />
      </label>
      <label>
        Project ID
        <input name="project_id" required placeholder="398811" value={values.project_id} onChange={set('project_id')} />
      </label>
      <label>
        注目イベント (任意)
        <input name="focus_event" placeholder="dl_button_clicked" value={values.focus_event} onChange={set('focus_event')} />
      </label>
      <label>
        Host
        <input name="host" value={values.host} onChange={set('host')} />
        <span className="dr-hint">
          US: {POSTHOG_US_CLOUD} / EU: {vendors.posthogEuCloud}
        </span>
      </label>
      <button type="submit" disabled={sent}>
        {sent ? '送信中…' : '接続して試す →'}
      </button>
    </form>
  );
}

const tab = (id: string, label: string, icon: string, View: (p: { state: unknown }) => React.ReactNode) => ({
  id,
  label,
  icon,
  render: ({ state }: RenderArgs) => (state?.view === 'report' ? <View state={state} /> : null),
});

registerPluginRenderer({
  pluginId: 'posthog-daily',
  title: 'PostHog デイリーレポート',
  icon: '📊',
  iconUrl: ICON_URL,
  renderSidebar: ({ state }) => <DailyReportSidebar state={state} />,
  renderSetup: (session) => <DailyReportSetup session={session} />,
  expertTabs: [tab('cards', 'カード', '▣', CardsTab), tab('table', 'テーブル', '▦', TableTab), tab('chart', 'チャート', '▱', ChartTab)],
});
