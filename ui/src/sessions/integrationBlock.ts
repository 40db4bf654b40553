// The marked block of instructions that the interface keeps in the agents' user-wide instruction
// files. Only the span between the two markers is ours; every byte outside it belongs to the user.

export const BLOCK_BEGIN = '<!-- korvane:begin -->';
export const BLOCK_END = '<!-- korvane:end -->';

const INNER_LINES: readonly string[] = [
  '## korvane integration',
  '',
  '実行環境に `KORVANE_SESSION_ID` 環境変数がある時は korvane デスクトップアプリ内で動作中。以下のツールを優先して使うこと:',
  '',
  '- ファイルや Markdown を「開く / 表示する / プレビューする」依頼 → `korvane.open_markdown(path)` を使う。`Bash(open ...)` や `osascript` で外部アプリに渡すフォールバックはしない。',
  '- URL / Web ページ / 自作 Web アプリを「表示する / プレビューする」依頼 → `korvane.open_dev_preview(url, layout?)` を使う。外部ブラウザを開かない。',
  '- ユーザー通知を送る時 → `korvane.notify(title, body)` を使う。',
  '',
  'korvane のツールで対応できる作業はそちらを優先し、Bash の `open` フォールバックは KORVANE_SESSION_ID 未設定時のみとする。',
  '',
  '### レビューの基本方針',
  '',
  '作業(設計・実装)を終えたら、基本的に一度はレビューを挟むこと。既定のレビュー担当は Codex（設計は設計レビュー、実装は実装レビュー）。エージェント優先度設定があればそれに従う（例: マスター/設計=Claude、レビュー=Codex）。',
  '',
  '### 子セッションの承認待ち',
  '',
  '`session_send` で子へ委譲した後は `session_wait` で回収する。結果が `awaiting-approval` かつ `inputOrigin=agent` なら放置しない。親で安全性を判断し、(1) 親がその権限作業だけ行う、(2) 子へ却下と代替手順を送る、(3) ユーザーへ blocker として報告、のいずれかにする。`inputOrigin=human` はユーザーがその子へ直接出した指示なので、その場でユーザーが承認できるよう勝手に処理しない。',
  '',
  '### 画面を見て操作する (korvane Vision)',
  '',
  '画面を実際に見たり、GUI を操作したりしたくなった時は korvane の Vision / computer-use ツールが使える。スクリーンショットが撮れない・GUI は触れない、と諦めないこと。',
  '',
  '- 見る: `korvane.screenshot()` (画面をPNGで取得) / `korvane.screen_ocr()` (文字を座標付きで読む) / `korvane.screen_find_text(query)` (文字を探して、そのままクリックできる座標を返す)',
  '- 操作する: `korvane.click(x, y)` / `double_click` / `move_mouse` / `drag` / `scroll` / `type_text(text)` / `key_combo(combo)`',
  '- 覚える: `korvane.screen_learn(name, x, y, w, h)` で画面の一部をテンプレートとして登録し、`screen_find_learned(name)` で探す。アイコンなど文字で探せないものに使う。',
  '',
  '座標は論理ポイント。`screenshot` は物理ピクセルの width/height と scale を返すので、ピクセル座標は scale で割ってからクリックすること (`screen_find_text` の click_x / click_y は補正済み)。',
  '',
  '### 進捗ステータス (サイドバー表示用)',
  '',
  '`KORVANE_SESSION_ID` がある時は、`<cwd>/.korvane/status-$KORVANE_SESSION_ID.json` を随時更新すること (ファイル名に自分のセッション id を必ず入れる)。korvane のサイドバーがこれを読み、各セッションが「今何をしているか」をメーター(進捗リング)で表示する。何をしているか分からなくなるのを防ぐための補助。',
  '',
  '- **最優先: 依頼を受けたら、ツールを使い始める前に“まず1回”書く。** activity に「これからやること」を一言、phase は planning か該当フェーズ、progress は 0。これでユーザーが送信した直後にサイドバーへ即「今からこれをやる」が出る。これを毎リクエストの最初に必ず行う。',
  '- その後の更新タイミング: (1) 大きな区切り (フェーズが進む / まとまった単位が完了)、(2) 作業完了時 (phase=done, result に結果, progress=1)、(3) ユーザーの入力待ち・ブロック時 (phase=blocked)。**毎ステップは不要**。作業本体を止めてまで頻繁に書かない。',
  '- スキーマ (JSON):',
  '  - `activity`: 今やっていることを一言 (例: 「認証フローをリファクタ中」)',
  '  - `phase`: "planning" | "implementing" | "testing" | "done" | "blocked"',
  '  - `progress`: 0〜1 のおおよその進捗 (任意・分かる範囲で)',
  '  - `result`: 完了 (done) の時だけ結果を一言。それ以外は null',
  '  - `updated_at`: ISO8601',
  '- 例: `{"activity":"テストを修正中","phase":"testing","progress":0.7,"result":null,"updated_at":"2026-06-04T16:40:00Z"}`',
  '- 完了したら `phase` を "done"、`result` に結果を一言、`progress` を 1 にする。',
  '- 書き込み先 `.korvane/` ディレクトリが無ければ先に作成する (例: `mkdir -p .korvane`)。',
  '- **ファイル名は必ず `status-<自分のセッションid>.json`**。同じディレクトリで別のセッションが同時に動くことがあり、共通の `status.json` に書くと互いに上書きし合ってサイドバーの表示が混ざる。',
  '- 初回のみ: git リポジトリなら `.korvane/` をローカル無視に追加する (`.git/info/exclude` に `.korvane/` を1行追記。コミット不要)。',
  '- **korvane プラグインの workspace (`~/korvane/plugins/` 配下) では status.json を書かないこと**（プラグインは state.json を使うため不要）。',
];

/// The block's lines with both markers, as the welcome screen's setup prompt lists them.
export const BLOCK_LINES: readonly string[] = [BLOCK_BEGIN, ...INNER_LINES, BLOCK_END];

/// The block as one text; no line break after the end marker.
export const BLOCK_TEXT: string = BLOCK_LINES.join('\n');

interface Span {
  start: number;
  end: number;
}

/// The span from the begin marker to the end of the first end marker after it, if both are there.
function markedSpan(text: string): Span | null {
  const start = text.indexOf(BLOCK_BEGIN);
  if (start < 0) return null;
  const endAt = text.indexOf(BLOCK_END, start + BLOCK_BEGIN.length);
  if (endAt < 0) return null;
  return { start, end: endAt + BLOCK_END.length };
}

function replaceSpan(text: string, span: Span): string {
  return text.slice(0, span.start) + BLOCK_TEXT + text.slice(span.end);
}

/// The codex file's new text, or null when it already holds the current block.
export function upsertBlock(text: string): string | null {
  const span = markedSpan(text);
  const next = span ? replaceSpan(text, span) : `${text.trimEnd()}\n\n${BLOCK_TEXT}\n`;
  return next === text ? null : next;
}

/// The claude file's new text: only an existing block is refreshed, never added. Null when
/// there is nothing to change.
export function refreshBlock(text: string): string | null {
  const span = markedSpan(text);
  if (!span) return null;
  const next = replaceSpan(text, span);
  return next === text ? null : next;
}

/// The file commands the syncs use; the command layer in the window, fakes in tests.
export interface BlockFiles {
  homeDir(): Promise<string>;
  readTextFile(path: string): Promise<string>;
  /// The text, or null when the file is not there.
  readTextFileIfPresent(path: string): Promise<string | null>;
  writeTextFile(path: string, contents: string): Promise<void>;
  createDir(path: string): Promise<unknown>;
}

async function home(files: BlockFiles): Promise<string | null> {
  try {
    return (await files.homeDir()).replace(/\/+$/, '');
  } catch {
    return null;
  }
}

/// Brings the block of ~/.codex/AGENTS.md up to date, creating the file when it is missing.
/// Never throws: a session start must not fail because of it.
export async function syncCodexFile(files: BlockFiles): Promise<void> {
  const dir = await home(files);
  if (dir === null) return;
  const folder = `${dir}/.codex`;
  const path = `${folder}/AGENTS.md`;
  let text: string | null;
  try {
    text = await files.readTextFileIfPresent(path);
  } catch (err) {
    // The file is there but cannot be read (permissions, a folder in the way, bad UTF-8):
    // overwriting it would destroy the user's text.
    console.warn('[korvane] codex AGENTS.md sync failed', err);
    return;
  }
  const next = upsertBlock(text ?? '');
  if (next === null) return;
  try {
    await files.createDir(folder);
    await files.writeTextFile(path, next);
  } catch (err) {
    console.warn('[korvane] codex AGENTS.md sync failed', err);
  }
}

/// Refreshes an existing block of ~/.claude/CLAUDE.md; a file without one is left alone.
export async function syncClaudeFile(files: BlockFiles): Promise<void> {
  const dir = await home(files);
  if (dir === null) return;
  const path = `${dir}/.claude/CLAUDE.md`;
  let text: string;
  try {
    text = await files.readTextFile(path);
  } catch {
    return;
  }
  const next = refreshBlock(text);
  if (next === null) return;
  try {
    await files.writeTextFile(path, next);
  } catch (err) {
    console.warn('[korvane] global CLAUDE.md sync failed', err);
  }
}
