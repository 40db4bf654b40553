// The collapsible recorder at the top of an audio page: enables the input, shows the meter and
// the stream settings, and records into the page's folder.
import { useState, useSyncExternalStore } from 'react';
import { BUFFER_SIZES, audioInput } from './audioInput';
import { recordingName } from './files';
import { alertText } from '../ipc';

function elapsedText(ms: number): string {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function latencyText(bufferFrames: number, sampleRate: number): string {
  const ms = sampleRate > 0 ? Math.round((bufferFrames / sampleRate) * 1000) : 0;
  return ms === 0 ? '-' : `~${ms}ms`;
}

function MicIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <rect x="9" y="2" width="6" height="12" rx="3" />
      <path d="M5 10a7 7 0 0 0 14 0M12 17v5" />
    </svg>
  );
}

export function AudioRecorderPanel({ folder, onSaved }: { folder: string; onSaved: (path: string) => Promise<void> | void }) {
  const s = useSyncExternalStore(audioInput.subscribe, audioInput.getSnapshot);
  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);

  const save = async () => {
    setSaving(true);
    const path = `${folder}/${recordingName(new Date())}`;
    try {
      await audioInput.stopRec(path);
      await onSaved(path);
    } catch (err) {
      window.alert(alertText('録音の保存に失敗しました', err));
    } finally {
      setSaving(false);
    }
  };

  const fill = Math.min(100, Math.round(s.level * 100));
  return (
    <div className="audio-rec-panel">
      <button type="button" className="audio-rec-header" title="オーディオ入力の録音" onClick={() => setOpen(!open)}>
        <MicIcon />
        <span>録音 (オーディオ入力)</span>
        {s.recording && <span className="rec-dot" />}
        <span className="audio-rec-caret">{open ? '▾' : '▸'}</span>
      </button>
      {open && (
        <div className="audio-rec-body">
          {!s.enabled ? (
            <div className="audio-rec-row">
              <button type="button" className="audio-enable" onClick={() => void audioInput.enable()}>
                オーディオ入力を有効化
              </button>
              {s.error && <span className="audio-rec-error">{s.error}</span>}
            </div>
          ) : (
            <>
              <div className="audio-rec-row">
                <span className="audio-rec-label">入力</span>
                <select className="audio-device" value={s.deviceId ?? ''} onChange={(e) => void audioInput.setDevice(e.target.value)}>
                  {s.devices.map((d) => (
                    <option key={d.id} value={d.id}>
                      {d.label}
                    </option>
                  ))}
                </select>
              </div>
              <div className="audio-meter">
                <div className={s.level > 0.98 ? 'audio-meter-fill clip' : 'audio-meter-fill'} style={{ width: `${fill}%` }} />
              </div>
              <div className="audio-rec-row">
                <span className="audio-rec-label">モニター</span>
                <button
                  type="button"
                  className={s.monitor ? 'audio-monitor is-on' : 'audio-monitor'}
                  title="入力音をスピーカー/ヘッドホンに流す (ハウリング注意)"
                  onClick={() => void audioInput.setMonitor(!s.monitor)}
                >
                  {s.monitor ? 'ON' : 'OFF'}
                </button>
                <span className="audio-rec-label">ゲイン</span>
                <input
                  type="range"
                  className="audio-gain"
                  min={0}
                  max={2}
                  step={0.05}
                  value={s.gain}
                  onChange={(e) => void audioInput.setGain(Number(e.target.value))}
                />
                <span className="audio-gain-value">{s.gain.toFixed(2)}x</span>
              </div>
              <div className="audio-rec-row">
                <span className="audio-rec-label">バッファ</span>
                <select
                  className="audio-buffer"
                  title="小さいほど低遅延 (CPU負荷↑)"
                  value={s.bufferFrames}
                  onChange={(e) => void audioInput.setBuffer(Number(e.target.value))}
                >
                  {BUFFER_SIZES.map((n) => (
                    <option key={n} value={n}>
                      {n}
                    </option>
                  ))}
                </select>
                <span className="audio-latency">{latencyText(s.bufferFrames, s.sampleRate)}</span>
                <span className="audio-rate">{s.sampleRate > 0 ? `${s.sampleRate}Hz` : '-Hz'}</span>
              </div>
              <div className="audio-rec-row audio-rec-actions">
                {s.recording ? (
                  <button type="button" className="audio-rec-stop" disabled={saving} onClick={() => void save()}>
                    ■ 停止して保存
                  </button>
                ) : (
                  <button type="button" className="audio-rec-start" disabled={saving} onClick={() => void audioInput.startRec()}>
                    ● 録音開始
                  </button>
                )}
                {s.recording && <span className="audio-rec-elapsed">{elapsedText(s.elapsedMs)}</span>}
                {saving && <span className="audio-rec-saving">保存中…</span>}
                <button type="button" className="audio-disable" title="入力を解放する" onClick={() => void audioInput.disable()}>
                  入力をオフ
                </button>
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );
}
