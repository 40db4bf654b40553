// How a plugin session's pane splits between its plugin view and its terminal: the view alone,
// side by side (terminal left), stacked (terminal below), or the terminal alone.
import { useEffect, useRef, useState } from 'react';
import { readKey, usePluginUiValue, useSessionStore, writeKey, type SessionRecord } from '../store';
import { PluginView } from './PluginView';

export type PluginViewMode = 'ui' | 'split-right' | 'split-bottom' | 'term';

export const PLUGIN_VIEW_MODES: Record<PluginViewMode, { glyph: string; title: string; next: PluginViewMode }> = {
  ui: { glyph: '▦', title: 'UI 表示 → 右分割 へ', next: 'split-right' },
  'split-right': { glyph: '◫', title: '右分割 (左=ターミナル) → 下分割 へ', next: 'split-bottom' },
  'split-bottom': { glyph: '⊟', title: '下分割 (下=ターミナル) → ターミナル へ', next: 'term' },
  term: { glyph: '⌨︎', title: 'ターミナル → UI へ', next: 'ui' },
};

export const PLUGIN_SPLIT_KEY = 'korvane.pluginSplit.v1';
const DEFAULT_SPLIT = 0.35;

export function asViewMode(v: unknown): PluginViewMode {
  return typeof v === 'string' && Object.hasOwn(PLUGIN_VIEW_MODES, v) ? (v as PluginViewMode) : 'ui';
}

/// The terminal's share of a split plugin pane: the stored number when it is finite and within
/// [0.15, 0.85], else 0.35.
export function parsePluginSplit(text: string | null): number {
  if (text === null || text.trim() === '') return DEFAULT_SPLIT;
  const n = Number(text);
  return Number.isFinite(n) && n >= 0.15 && n <= 0.85 ? n : DEFAULT_SPLIT;
}

const clampSplit = (r: number) => Math.min(0.85, Math.max(0.15, r));

function useViewMode(sessionId: string): [PluginViewMode, (m: PluginViewMode) => void] {
  const [stored, setMode] = usePluginUiValue<unknown>(sessionId, 'viewMode', 'ui');
  return [asViewMode(stored), setMode];
}

/// The pane header's button that steps through the modes.
export function PluginViewModeButton({ sessionId }: { sessionId: string }) {
  const [mode, setMode] = useViewMode(sessionId);
  const row = PLUGIN_VIEW_MODES[mode];
  return (
    <button type="button" className="pane-btn plugin-mode-btn" data-mode={mode} title={row.title} onClick={() => setMode(row.next)}>
      {row.glyph}
    </button>
  );
}

/// The pane body of a plugin session in the pane that shows plugin views: `terminal` is the
/// session's terminal area, drawn only in the modes that show it.
export function PluginPaneBody({ session, tile, terminal }: { session: SessionRecord; tile: boolean; terminal: React.ReactNode }) {
  const [mode, setMode] = useViewMode(session.id);
  const [split, setSplit] = useState(() => parsePluginSplit(readKey(PLUGIN_SPLIT_KEY)));
  const body = useRef<HTMLDivElement>(null);

  // A request for the session's terminal (a plugin asking to show it) opens the stacked split.
  const nonce = useSessionStore((s) => s.pluginTermNonce[session.id] ?? 0);
  const seen = useRef(nonce);
  useEffect(() => {
    if (nonce === seen.current) return;
    seen.current = nonce;
    setMode('split-bottom');
  }, [nonce, setMode]);

  if (mode === 'term') return <>{terminal}</>;
  const view = (
    <div className="plugin-pane-view" style={mode === 'ui' ? undefined : { flex: `${1 - split} 1 0` }}>
      <PluginView session={session} tile={tile} />
    </div>
  );
  if (mode === 'ui') return view;

  const right = mode === 'split-right';
  const startDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const el = body.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    let last = split;
    const cursor = right ? 'col-resize' : 'row-resize';
    document.body.classList.add('resizing');
    document.body.style.cursor = cursor;
    const move = (ev: MouseEvent) => {
      const r = right ? (ev.clientX - rect.left) / rect.width : (rect.bottom - ev.clientY) / rect.height;
      last = clampSplit(Number.isFinite(r) ? r : split);
      setSplit(last);
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      document.body.classList.remove('resizing');
      document.body.style.cursor = '';
      writeKey(PLUGIN_SPLIT_KEY, String(last));
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };
  const term = (
    <div className="plugin-pane-term" style={{ flex: `${split} 1 0` }}>
      {terminal}
    </div>
  );
  const divider = <div className={`plugin-split-divider ${right ? 'col' : 'row'}`} title="ドラッグでサイズ変更" onMouseDown={startDrag} />;
  return (
    <div ref={body} className={`plugin-split ${mode}`} data-mode={mode}>
      {right ? (
        <>
          {term}
          {divider}
          {view}
        </>
      ) : (
        <>
          {view}
          {divider}
          {term}
        </>
      )}
    </div>
  );
}
