// The shortcut list and the guide in the drawer: the keys of the current screen with its tips,
// or the whole table. Key caps are drawn in the forms that work here (Control for ⌘, and
// Control+Shift inside a terminal where a program takes the plain form).
import { useState } from 'react';
import { useSessionStore } from '../store';
import './keys.css';
import { MODE_NAMES, SHORTCUTS, TIPS, guideRows, keyText, linuxKey, screenMode, terminalForm, type ShortcutRow } from '../common/shortcutTable';

export function ShortcutList({ rows, compact = false }: { rows: ShortcutRow[]; compact?: boolean }) {
  return (
    <div className={compact ? 'shortcut-list compact' : 'shortcut-list'}>
      {rows.map((r, i) => {
        const inTerminal = r.keys.map(terminalForm).filter((k): k is string => k !== null);
        return (
          <div key={`${i}-${r.desc}`} className="shortcut-row">
            <span className="shortcut-keys">
              {r.keys.map((k) => (
                <kbd key={k} className="key-cap">
                  {linuxKey(k)}
                </kbd>
              ))}
              {inTerminal.length > 0 && (
                <span className="shortcut-terminal" title="ターミナルにフォーカスがある時は Ctrl+キー がプログラムに届くので、Ctrl+Shift+キー を使う">
                  端末内 {inTerminal.join(' / ')}
                </span>
              )}
            </span>
            <span className="shortcut-desc">{r.desc}</span>
          </div>
        );
      })}
    </div>
  );
}

export function ShortcutGuide() {
  const [all, setAll] = useState(false);
  const mode = useSessionStore((s) =>
    screenMode({ topLevelCount: s.sessions.filter((r) => !r.parentId).length, viewMode: s.viewMode, pinnedCount: s.pinnedIds.length }),
  );
  if (all) {
    return (
      <div className="shortcut-guide all">
        <h3 className="guide-head">すべてのショートカット</h3>
        <ShortcutList rows={SHORTCUTS} />
        <button type="button" className="guide-toggle" onClick={() => setAll(false)}>
          今の画面で使うキーだけ表示
        </button>
      </div>
    );
  }
  return (
    <div className="shortcut-guide" data-mode={mode}>
      <h3 className="guide-head">{MODE_NAMES[mode]}で使えるキー</h3>
      <ShortcutList rows={guideRows(mode)} />
      <ul className="guide-tips">
        {TIPS[mode].map((t) => (
          <li key={t}>{keyText(t)}</li>
        ))}
      </ul>
      <button type="button" className="guide-toggle" onClick={() => setAll(true)}>
        全部のキーを見る
      </button>
    </div>
  );
}
