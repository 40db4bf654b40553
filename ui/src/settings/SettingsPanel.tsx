import { VisionPanel } from './VisionPanel';
import { FONT_SIZE_MAX, FONT_SIZE_MIN, TERMINAL_THEMES, useSettings } from '../store';
import { keyText } from '../common/shortcutTable';

function Choice<T extends string | boolean>({ value, current, onPick, children }: { value: T; current: T; onPick: (v: T) => void; children: React.ReactNode }) {
  const active = value === current;
  return (
    <button type="button" className={active ? 'settings-choice active' : 'settings-choice'} aria-pressed={active} onClick={() => onPick(value)}>
      {children}
    </button>
  );
}

export function followDelayLabel(ms: number): string {
  return ms === 0 ? '即時' : `${(ms / 1000).toFixed(1)} 秒`;
}

export function SettingsPanel() {
  const s = useSettings();
  return (
    <div className="settings-panel">
      <section className="settings-section">
        <h3 className="settings-section-title">既定のエージェント</h3>
        <div className="settings-row">
          <Choice value="claude" current={s.defaultAgent} onPick={s.setDefaultAgent}>
            Claude Code
          </Choice>
          <Choice value="codex" current={s.defaultAgent} onPick={s.setDefaultAgent}>
            Codex
          </Choice>
        </div>
        <label className="settings-check">
          <input type="checkbox" checked={s.codexFullAccess} onChange={(e) => s.setCodexFullAccess(e.target.checked)} />
          Codex を Full Access で起動
        </label>
        <p className="settings-hint">
          {keyText(
            '新しいセッションで既定で起動する CLI。⌘N のピッカーでは 1 回ごとに 切り替えられる。Codex は初回起動時に korvane の MCP と指示 (~/.codex/) を自動セットアップする。 Full Access は承認確認とサンドボックスを省略し、この設定はアプリ再起動や セッション復元後も保持される。',
          )}
          <br />
          注意: 状態の検出 (実行中 / 承認待ち / トークン / コンテキスト) は Claude Code の画面表示に依存しているため、Codex セッションでは
          終了まで「実行中」のまま表示される。プラグインは常に Claude Code で起動する。
        </p>
      </section>
      <section className="settings-section">
        <h3 className="settings-section-title">自動入れ替え — 次の指示待ちへの切替猶予</h3>
        <div className="settings-row">
          <input type="range" min={0} max={10000} step={500} value={s.followDelayMs} onChange={(e) => s.setFollowDelayMs(Number(e.target.value))} />
          <span className="settings-value">{followDelayLabel(s.followDelayMs)}</span>
        </div>
        <p className="settings-hint">指示送信後、この時間カウントダウンしてから次の指示待ちセッションへ 自動で切り替わる。ESC でキャンセル可能。</p>
      </section>
      <section className="settings-section">
        <h3 className="settings-section-title">外観</h3>
        <div className="settings-row">
          <Choice value="light" current={s.appearance} onPick={s.setAppearance}>
            ライト
          </Choice>
          <Choice value="dark" current={s.appearance} onPick={s.setAppearance}>
            ダーク
          </Choice>
          <Choice value="system" current={s.appearance} onPick={s.setAppearance}>
            システムに合わせる
          </Choice>
        </div>
      </section>
      <section className="settings-section">
        <h3 className="settings-section-title">ターミナル配色</h3>
        <div className="theme-grid">
          {TERMINAL_THEMES.map((t) => {
            const active = t.id === s.terminalTheme;
            return (
              <button
                type="button"
                key={t.id}
                className={active ? 'theme-swatch active' : 'theme-swatch'}
                aria-pressed={active}
                onClick={() => s.setTerminalTheme(t.id)}
              >
                <span className="theme-preview" style={{ background: t.background, color: t.foreground }}>
                  <span>$ ls</span>
                  <span>src package.json README</span>
                  <span>
                    $ <span className="theme-cursor" style={{ background: t.cursor }} />
                  </span>
                </span>
                <span className="theme-label">{t.label}</span>
              </button>
            );
          })}
        </div>
      </section>
      <section className="settings-section">
        <h3 className="settings-section-title">文字サイズ</h3>
        <div className="settings-row">
          <button
            type="button"
            className="settings-step"
            title={keyText('小さく (⌘ −)')}
            disabled={s.terminalFontSize <= FONT_SIZE_MIN}
            onClick={() => s.bumpTerminalFontSize(-1)}
          >
            −
          </button>
          <input
            type="range"
            min={FONT_SIZE_MIN}
            max={FONT_SIZE_MAX}
            step={1}
            value={s.terminalFontSize}
            onChange={(e) => s.setTerminalFontSize(Math.round(Number(e.target.value)))}
          />
          <button
            type="button"
            className="settings-step"
            title={keyText('大きく (⌘ +)')}
            disabled={s.terminalFontSize >= FONT_SIZE_MAX}
            onClick={() => s.bumpTerminalFontSize(1)}
          >
            +
          </button>
          <span className="settings-value">{s.terminalFontSize}px</span>
          <button
            type="button"
            className="settings-choice"
            title={keyText('既定値 (13px) に戻す (⌘ 0)')}
            disabled={s.terminalFontSize === 13}
            onClick={() => s.resetTerminalFontSize()}
          >
            リセット
          </button>
        </div>
      </section>
      <section className="settings-section">
        <h3 className="settings-section-title">korvane Vision — 画面を見て操作</h3>
        <VisionPanel />
      </section>
      <section className="settings-section">
        <h3 className="settings-section-title">プライバシー — 利用状況の送信</h3>
        <div className="settings-row">
          <Choice value={false} current={s.telemetry} onPick={s.setTelemetry}>
            送らない
          </Choice>
          <Choice value={true} current={s.telemetry} onPick={s.setTelemetry}>
            匿名で送る (既定)
          </Choice>
        </div>
        <p className="settings-hint">
          korvane の改善のために匿名の利用統計を送信する (起動・セッション作成・送信回数・見張りの作動回数など)。 「送らない」を選べばいつでも停止できる。
          <br />
          <b>ターミナルの入出力、プロンプトの本文、ファイルの内容、ディレクトリの パス、セッション名は送信しない。</b>
          アカウントは無いので、送信されるのは匿名の識別子のみ。オフにすれば その識別子も破棄される。
        </p>
      </section>
    </div>
  );
}
