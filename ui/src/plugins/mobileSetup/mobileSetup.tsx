// "スマホ de Korvane": the checklist and the QR codes its agent's diagnosis wrote into
// state.json. The page reads nothing else; the report is agent-written, so every field is checked.
import { useEffect, useState } from 'react';
import { mobileDiagnose } from '../../ipc';
import { PluginSidebarCard } from '../PluginView';
import { registerPluginRenderer, type RenderArgs } from '../renderers';
import type { PluginState } from '../workspaceFiles';
import { QrCode } from './qr';
import './mobileSetup.css';

export interface SetupStep {
  id: string;
  label: string;
  status: string;
  detail: string;
}

export interface MobileReport {
  host: string;
  port: number | null;
  token: string;
  steps: SetupStep[];
  qr: { pairing: string; spApp: string; tailscaleIos: string };
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const record = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/// The report of a state.json, or null when it has none.
export function mobileReport(state: PluginState | null): MobileReport | null {
  if (!state || typeof state.report !== 'object' || state.report === null || Array.isArray(state.report)) return null;
  const r = record(state.report);
  const qr = record(r.qr);
  return {
    host: text(r.host),
    port: typeof r.port === 'number' && Number.isFinite(r.port) ? r.port : null,
    token: text(r.token),
    steps: (Array.isArray(r.steps) ? r.steps : []).map((s) => {
      const step = record(s);
      return { id: text(step.id), label: text(step.label), status: text(step.status), detail: text(step.detail) };
    }),
    qr: { pairing: text(qr.pairing), spApp: text(qr.spApp), tailscaleIos: text(qr.tailscaleIos) },
  };
}

const GLYPHS: Record<string, { glyph: string; color: string }> = {
  done: { glyph: '✓', color: '#3fb950' },
  ready: { glyph: '◆', color: '#58a6ff' },
};
const OTHER = { glyph: '○', color: '#8b949e' };

/// A value the agent left empty or as its instructions' placeholder gets no card.
export const shownValue = (v: string) => v !== '' && !v.includes('<');

const CARDS = [
  { key: 'pairing', title: '① ペアリング', hint: 'KorvaneSP アプリで「QRスキャン」して自動接続' },
  { key: 'spApp', title: '② KorvaneSP アプリ', hint: 'iPhone のカメラで開いてインストール' },
  { key: 'tailscaleIos', title: '③ Tailscale (出先用)', hint: 'iPhone のカメラで開いてインストール' },
] as const;

export const LOOPBACK_DETAIL = 'ブリッジがループバックだけで待ち受けています。KORVANE_WS_BIND=all を付けて korvane を起動し直してください';

/// The report as the page shows it: a bridge that only this machine can reach cannot be paired
/// with, whatever the diagnosis said, so pairing is a step still to do and its code is withheld;
/// until the listening address is known the code is withheld too.
export function checkedReport(report: MobileReport, listen: 'pending' | 'loopback' | 'reachable'): MobileReport {
  if (listen === 'reachable') return report;
  return {
    ...report,
    steps: listen === 'loopback' ? report.steps.map((s) => (s.id === 'pair' ? { ...s, status: 'todo', detail: LOOPBACK_DETAIL } : s)) : report.steps,
    qr: { ...report.qr, pairing: '' },
  };
}

/// Where the machine listens on `port`: only on loopback, or (as far as it can tell) reachable.
function useListenScope(port: number | null): 'pending' | 'loopback' | 'reachable' {
  const [scope, setScope] = useState<{ port: number; loopback: boolean } | null>(null);
  useEffect(() => {
    if (port === null) return;
    let live = true;
    mobileDiagnose(port).then(
      (d) => live && setScope({ port, loopback: d?.bridgeListen === 'loopback' }),
      (e: unknown) => {
        console.warn('[sp-korvane] diagnose failed', e);
        if (live) setScope({ port, loopback: false });
      },
    );
    return () => {
      live = false;
    };
  }, [port]);
  if (port === null) return 'reachable';
  if (scope === null || scope.port !== port) return 'pending';
  return scope.loopback ? 'loopback' : 'reachable';
}

export function MobileSetupPage({ report: written }: { report: MobileReport }) {
  const report = checkedReport(written, useListenScope(written.port));
  return (
    <div className="mobile-setup">
      {report.steps.length > 0 && (
        <ul className="mobile-steps">
          {report.steps.map((s, i) => {
            const g = GLYPHS[s.status] ?? OTHER;
            return (
              <li key={`${s.id}-${i}`} className="mobile-step" data-step={s.id}>
                <span className="mobile-step-glyph" style={{ color: g.color }}>
                  {g.glyph}
                </span>
                <span className="mobile-step-text">
                  <span className="mobile-step-label">{s.label}</span>
                  {s.detail && <span className="mobile-step-detail">{s.detail}</span>}
                </span>
              </li>
            );
          })}
        </ul>
      )}
      <div className="mobile-qr-row">
        {CARDS.filter((c) => shownValue(report.qr[c.key])).map((c) => (
          <div key={c.key} className="mobile-qr-card" data-qr={c.key}>
            <div className="mobile-qr-title">{c.title}</div>
            <QrCode value={report.qr[c.key]} />
            <div className="mobile-qr-hint">{c.hint}</div>
          </div>
        ))}
      </div>
      <p className="mobile-setup-note">うまくいかない時は上の入力欄から「更新」または状況を伝えると再診断します。</p>
    </div>
  );
}

export function MobileSidebar({ state }: RenderArgs) {
  const r = mobileReport(state);
  const reachable = r !== null && r.host !== '' && r.port !== null;
  return (
    <PluginSidebarCard
      icon="📱"
      title="スマホ de Korvane"
      stat={reachable ? { value: '接続可', tone: 'ok' } : { value: '未設定', tone: 'dim' }}
      lines={[{ text: reachable ? `${r.host}:${r.port}` : 'セットアップが必要です', dim: true }]}
    />
  );
}

registerPluginRenderer({
  pluginId: 'sp-korvane',
  title: 'スマホ de Korvane',
  icon: '📱',
  refreshPrompt: 'セットアップ状況を再診断して state.json を更新してください (CLAUDE.md の手順)。',
  renderSidebar: (args) => <MobileSidebar {...args} />,
  expertTabs: [
    {
      id: 'setup',
      label: 'セットアップ',
      icon: '📱',
      render: ({ state }) => {
        const report = mobileReport(state);
        return report ? <MobileSetupPage report={report} /> : null;
      },
    },
  ],
});
