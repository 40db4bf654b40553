// The shortcut table the interface shows as its own help, the guide's screen modes and tips,
// and the key caps in the forms that work on Linux.

export type Scope = 'welcome' | 'session';
export type ScreenMode = 'welcome' | 'main' | 'pinned' | 'tile';

export interface ShortcutRow {
  keys: string[];
  desc: string;
  scopes: Scope[];
  modes?: ScreenMode[];
  minor?: boolean;
}

const W: Scope[] = ['welcome', 'session'];
const S: Scope[] = ['session'];

export const SHORTCUTS: ShortcutRow[] = [
  { keys: ['⌘N'], desc: '新規セッション', scopes: W },
  { keys: ['⌘D'], desc: '複製 (同じ cwd・複製元と同じエージェント)', scopes: S },
  { keys: ['⌘⇧D'], desc: 'エージェント (Claude / Codex) を選んで複製', scopes: S },
  { keys: ['⌘W'], desc: 'フォーカス中のセッションを kill', scopes: S, minor: true },
  { keys: ['⌘R'], desc: '履歴を開く (/resume を送信、Claude の履歴ピッカー表示)', scopes: S },
  { keys: ['⌘T'], desc: 'シェルターミナルを pane 内に開閉 (同じ cwd)', scopes: S, minor: true },
  { keys: ['⌘B'], desc: 'ファイルツリー (左サイド) の開閉', scopes: S },
  { keys: ['⌘L'], desc: 'プレビューサイドバー (右レール) の開閉', scopes: S, modes: ['main', 'pinned'] },
  { keys: ['⌘M'], desc: '自動入れ替え切替 (指示送信後に次の指示待ちへ自動移動)', scopes: W, minor: true },
  { keys: ['⌘P'], desc: 'ピン留め切替 (focus 対象)', scopes: S },
  { keys: ['⌘L'], desc: 'タイル時: ステイの表示 / 非表示', scopes: S, modes: ['tile'] },
  { keys: ['⌘.'], desc: 'main をスキップ → 次の指示待ち', scopes: S, minor: true },
  { keys: ['⌘S'], desc: 'ステイ切替 (レールに固定・⌘←→ の循環・自動入れ替えの対象外)', scopes: S, minor: true },
  { keys: ['⌘←', '⌘→'], desc: 'main を前後に切替', scopes: S, modes: ['main', 'pinned', 'tile'] },
  { keys: ['⌘↑', '⌘↓'], desc: 'タイル表示モード切替', scopes: S },
  { keys: ['⌥←', '⌥→'], desc: 'focus 切替 (main + pins)', scopes: S, modes: ['pinned'] },
  { keys: ['⌥←', '⌥→', '⌥↑', '⌥↓'], desc: '隣のタイルへ focus を移動', scopes: S, modes: ['tile'] },
  { keys: ['⇧↑', '⇧↓'], desc: 'フォーカス中の xterm を 1 行スクロール', scopes: S, minor: true },
  { keys: ['⌘⇧↑', '⌘⇧↓'], desc: 'フォーカス中の xterm を 1 ページスクロール', scopes: S, minor: true },
  { keys: ['⌘⇧↑'], desc: 'ウィンドウを画面いっぱいに (作業領域最大化)', scopes: W, minor: true },
  { keys: ['⌘⇧←', '⌘⇧→'], desc: 'ウィンドウを左/右 半分にフィット', scopes: W, minor: true },
  { keys: ['⌘⇧⌥←', '⌘⇧⌥→'], desc: 'ウィンドウを左/右 2/3 にフィット', scopes: W, minor: true },
  { keys: ['⌘K'], desc: 'ショートカット一覧の開閉', scopes: W },
  { keys: ['⌘+', '⌘−'], desc: 'ターミナル文字サイズの拡大 / 縮小', scopes: S, minor: true },
  { keys: ['⌘0'], desc: 'ターミナル文字サイズを既定値に戻す', scopes: S, minor: true },
];

export const MODE_NAMES: Record<ScreenMode, string> = {
  welcome: 'セッションがまだ無い時',
  main: 'メイン表示',
  pinned: 'ピン留め中',
  tile: '全タイル表示',
};

export const TIPS: Record<ScreenMode, string[]> = {
  welcome: [
    '⌘N のピッカーには「セッション履歴」がある。前に codex で開いた場所は、そこから開けば codex のまま復帰できる。',
    'ディレクトリを選ぶ前に Claude / Codex を切り替えられる。既定は設定で決められる。',
  ],
  main: [
    '⌘← → は「main を入れ替える」操作。手が止まっているセッションを順に見て回る時に速い。',
    'ヘッダーの循環矢印 (⌘M) を ON にすると、指示を送るたびに次の指示待ちへ自動で移る。送って→次へ、を繰り返す時に手が空く。',
    '後で見たいセッションは ⌘S でステイ。レールに固定され、⌘← → の巡回からも外れるので流れていかない。',
  ],
  pinned: [
    '⌥← → と ⌘← → は別物。⌥ は「今どれを触るか (focus)」、⌘ は「どれを大きく出すか (main)」を変える。',
    'ピンとメインの境界はドラッグで幅を変えられる。ピン側を広げれば 2 つを同じ大きさで見比べられる。',
    'ピン留めしている間は ⌘← → の巡回対象から外れる。並べて見張りたいものを固定する用途。',
  ],
  tile: [
    'タイル中の ⌘← → は「どれを main にするか」。⌥ 矢印なら main は変えずに隣のタイルへ focus だけ動く。',
    '⌘L でステイの表示 / 非表示。ステイは 4 つで 1 タイル (2×2) に畳まれるので、数が多くても場所を取らない。',
    'タイルをクリックすると、そのセッションを main にしてメイン表示へ戻る。',
  ],
};

export function screenMode(s: { topLevelCount: number; viewMode: 'main' | 'tile'; pinnedCount: number }): ScreenMode {
  if (s.topLevelCount === 0) return 'welcome';
  if (s.viewMode === 'tile') return 'tile';
  return s.pinnedCount > 0 ? 'pinned' : 'main';
}

/// The rows the guide shows by default for a screen mode.
export function guideRows(mode: ScreenMode): ShortcutRow[] {
  const scope: Scope = mode === 'welcome' ? 'welcome' : 'session';
  return SHORTCUTS.filter((r) => r.scopes.includes(scope) && !r.minor && (!r.modes || r.modes.includes(mode)));
}

const GLYPHS: Array<[string, string]> = [
  ['⌘', 'Ctrl'],
  ['⌃', 'Ctrl'],
  ['⇧', 'Shift'],
  ['⌥', 'Alt'],
];
const KEY_NAMES: Record<string, string> = { '⏎': 'Enter' };

/// A key cap in the form that works here: "⌘⇧←" → "Ctrl+Shift+←".
export function linuxKey(cap: string): string {
  const parts: string[] = [];
  let rest = cap;
  for (;;) {
    const g = GLYPHS.find(([glyph]) => rest.startsWith(glyph));
    if (!g) break;
    if (!parts.includes(g[1])) parts.push(g[1]);
    rest = rest.slice(g[0].length);
  }
  return [...parts, KEY_NAMES[rest] ?? rest.toUpperCase()].join('+');
}

// A cap inside running text: modifier glyphs, at most one space, then one key.
const CAP_IN_TEXT = /[⌘⌃⇧⌥]+ ?[A-Za-z0-9←→↑↓.+\-−/⏎]/gu;

/// A hint, label or message with every key cap in it written as `linuxKey` writes it:
/// "新規セッション (⌘N)" → "新規セッション (Ctrl+N)"; a modifier named alone ("⌥ は") is named too.
export function keyText(text: string): string {
  return text.replace(CAP_IN_TEXT, (cap) => linuxKey(cap.replace(' ', ''))).replace(/[⌘⌃⇧⌥]+/gu, (mods) => linuxKey(mods).replace(/\+$/, ''));
}

/// Inside a terminal a Control+letter or Control+arrow belongs to the program; the shortcut is
/// then Control+Shift+key. Answers that form, or null when the plain form works there too.
export function terminalForm(cap: string): string | null {
  const m = /^⌘([A-Za-z]|[←→↑↓])$/u.exec(cap);
  return m?.[1] ? `Ctrl+Shift+${m[1].toUpperCase()}` : null;
}
