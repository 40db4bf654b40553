import { act, cleanup, render } from '@testing-library/react';
import jsQR from 'jsqr';
import { encode } from 'uqr';
import { afterEach, describe, expect, it } from 'vitest';
import { rendererFor } from '../renderers';
import { LOOPBACK_DETAIL, MobileSetupPage, MobileSidebar, checkedReport, mobileReport } from './mobileSetup';
import { QUIET_ZONE, qrModules } from './qr';

afterEach(cleanup);

/// The modules drawn as an RGBA image, `scale` pixels a module, for the decoder.
function decode(modules: boolean[][], scale = 4) {
  const n = modules.length * scale;
  const px = new Uint8ClampedArray(n * n * 4);
  for (let y = 0; y < n; y++)
    for (let x = 0; x < n; x++) {
      const v = modules[Math.floor(y / scale)]![Math.floor(x / scale)] ? 0 : 255;
      px.set([v, v, v, 255], (y * n + x) * 4);
    }
  return jsQR(px, n, n);
}

const session = { id: 's', cwd: '/h/korvane/plugins/sp-korvane' } as never;
const steps = [
  { id: 'bridge', label: 'korvane ブリッジ起動', status: 'done', detail: '' },
  { id: 'fw', label: 'ファイアウォール許可', status: 'todo', detail: 'sudo ufw allow 40123/tcp' },
  { id: 'pair', label: 'ペアリング (QRで自動接続)', status: 'ready', detail: '' },
  { id: 'ts_ios', label: 'iPhone に Tailscale', status: 'later', detail: '右の QR から' },
];

describe('mobile setup QR codes', () => {
  it.each([
    'korvane://connect?host=100.101.102.103&port=40123&token=Zx8_-tok%2Ben',
    'korvane://connect?host=192.168.1.20&port=1&token=' + 'a'.repeat(64),
    'https://apps.apple.com/app/id1470499037',
    'ホスト名つき korvane://connect?host=機械&port=2&token=t',
  ])('decodes back to exactly the value, at the highest correction its version allows: %s', (value) => {
    const modules = qrModules(value);
    expect(decode(modules)?.data).toBe(value);
    // The quiet zone is two light modules on every side.
    const n = modules.length;
    for (let i = 0; i < n; i++)
      for (let k = 0; k < QUIET_ZONE; k++)
        expect([modules[k]![i], modules[n - 1 - k]![i], modules[i]![k], modules[i]![n - 1 - k]]).toEqual([false, false, false, false]);
    const smallest = encode(value, { ecc: 'L' }).version;
    const highest = (['H', 'Q', 'M', 'L'] as const).find((ecc) => encode(value, { ecc }).version === smallest)!;
    expect(modules).toEqual(encode(value, { ecc: highest, border: QUIET_ZONE }).data);
  });
});

describe('mobile setup page', () => {
  const report = (over: Record<string, unknown> = {}) => ({
    view: 'report',
    report: {
      host: '100.101.102.103',
      port: 40123,
      token: 'tok',
      steps,
      qr: {
        pairing: 'korvane://connect?host=100.101.102.103&port=40123&token=tok',
        spApp: 'https://example.invalid/<app>',
        tailscaleIos: 'https://apps.apple.com/app/id1470499037',
      },
      ...over,
    },
  });

  it('lists the steps with their glyphs and shows a card only for filled values', async () => {
    const { container } = render(<MobileSetupPage report={mobileReport(report())!} />);
    // The pairing code waits for the listening address (none to check outside the window).
    expect(container.querySelector('[data-qr="pairing"]')).toBeNull();
    await act(async () => undefined);
    const rows = [...container.querySelectorAll('.mobile-step')].map((r) => [
      r.querySelector('.mobile-step-glyph')!.textContent,
      (r.querySelector('.mobile-step-glyph') as HTMLElement).style.color,
      r.querySelector('.mobile-step-detail')?.textContent ?? null,
    ]);
    expect(rows).toEqual([
      ['✓', 'rgb(63, 185, 80)', null],
      ['○', 'rgb(139, 148, 158)', 'sudo ufw allow 40123/tcp'],
      ['◆', 'rgb(88, 166, 255)', null],
      ['○', 'rgb(139, 148, 158)', '右の QR から'],
    ]);
    const cards = [...container.querySelectorAll('.mobile-qr-card')];
    expect(cards.map((c) => c.querySelector('.mobile-qr-title')!.textContent)).toEqual(['① ペアリング', '③ Tailscale (出先用)']);
    expect(cards[0]!.querySelector('svg')!.getAttribute('width')).toBe('150');
    expect(container.textContent).toContain('うまくいかない時は上の入力欄から「更新」または状況を伝えると再診断します。');
  });

  it('withholds pairing from a bridge only this machine can reach', () => {
    const written = mobileReport(report())!;
    expect(checkedReport(written, 'reachable')).toBe(written);
    expect(checkedReport(written, 'pending')).toEqual({ ...written, qr: { ...written.qr, pairing: '' } });
    const checked = checkedReport(written, 'loopback');
    expect(checked.steps.map((s) => [s.id, s.status, s.detail])).toEqual([
      ['bridge', 'done', ''],
      ['fw', 'todo', 'sudo ufw allow 40123/tcp'],
      ['pair', 'todo', LOOPBACK_DETAIL],
      ['ts_ios', 'later', '右の QR から'],
    ]);
    const { container } = render(<MobileSetupPage report={checked} />);
    expect([...container.querySelectorAll('.mobile-qr-card')].map((c) => c.getAttribute('data-qr'))).toEqual(['tailscaleIos']);
  });

  it('hides the unfilled example pairing value and survives a malformed report', () => {
    const { container } = render(
      <MobileSetupPage
        report={mobileReport(report({ steps: [null, { status: 3 }], qr: { pairing: 'korvane://connect?host=<IP>&port=<port>&token=<token>' } }))!}
      />,
    );
    expect(container.querySelectorAll('.mobile-qr-card')).toHaveLength(0);
    expect([...container.querySelectorAll('.mobile-step-glyph')].map((g) => g.textContent)).toEqual(['○', '○']);
    expect(mobileReport({ view: 'loading' })).toBeNull();
  });

  it.each([
    [{ host: '10.0.0.5', port: 40123 }, '接続可', '10.0.0.5:40123'],
    [{ host: '10.0.0.5', port: undefined }, '未設定', 'セットアップが必要です'],
    [{ host: '', port: 40123 }, '未設定', 'セットアップが必要です'],
    [{ host: '10.0.0.5', port: '40123' }, '未設定', 'セットアップが必要です'],
  ])('sidebar card for %o', (fields, stat, line) => {
    const { container } = render(<MobileSidebar state={report(fields)} session={session} />);
    expect(container.querySelector('.plugin-card-value')!.textContent).toBe(stat);
    expect(container.querySelector('.plugin-card-stat')!.className).toContain(stat === '接続可' ? 'tone-ok' : 'tone-dim');
    expect(container.textContent).toContain(line);
  });

  it('registers its renderer with the setup tab', () => {
    const r = rendererFor('sp-korvane');
    expect([r.title, r.icon, r.refreshPrompt]).toEqual([
      'スマホ de Korvane',
      '📱',
      'セットアップ状況を再診断して state.json を更新してください (CLAUDE.md の手順)。',
    ]);
    expect(r.expertTabs?.map((t) => [t.id, t.label, t.icon])).toEqual([['setup', 'セットアップ', '📱']]);
    expect(r.expertTabs![0]!.render({ state: { view: 'loading' }, session })).toBeNull();
  });
});
