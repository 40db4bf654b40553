// What a failure of the back end says to the user. The back end passes on the texts of the
// libraries and programs it calls ("spawn: Unable to spawn claude because it doesn't exist on
// the filesystem and was not found in PATH", "PTY closed", git's own output): a view shows the
// interface's own words for what happened and what to do, and keeps the raw text for its tooltip.

export interface ShownError {
  /// In the interface's language: what happened and what to do.
  text: string;
  /// The text as the back end gave it.
  raw: string;
}

const AGENTS: Readonly<Record<string, string>> = { claude: 'Claude Code (claude)', codex: 'Codex (codex)' };

function missingProgram(path: string): string {
  const name = path.split('/').pop() || path;
  const agent = AGENTS[name];
  if (agent) return `${agent} が見つかりません。${agent} をインストールしてサインインしてから、もう一度お試しください`;
  return `プログラム ${name} が見つかりません。インストールしてから、もう一度お試しください`;
}

// First match decides: the specific causes before the general ones they also match.
const ROWS: ReadonlyArray<{ test: RegExp; text: (m: RegExpExecArray) => string }> = [
  { test: /Unable to spawn (.+?) because it doesn't exist on the filesystem and was not found in PATH/i, text: (m) => missingProgram(m[1]!) },
  { test: /^\s*PTY closed\s*$/i, text: () => 'エージェントが途中で終了しました。サインイン済みか、ネットワークにつながっているかを確かめてください' },
  {
    test: /not logged in|please run \/login|\/login to|invalid api key|unauthori[sz]ed|authentication (failed|error)|sign in/i,
    text: () => 'サインインが必要です。ターミナルでエージェントを起動してサインインしてください',
  },
  {
    test: /ENOTFOUND|EAI_AGAIN|ENETUNREACH|Unable to connect|getaddrinfo|network is unreachable|could not resolve host/i,
    text: () => 'ネットワークにつながりません。接続を確かめてから、もう一度お試しください',
  },
  { test: /ECONNREFUSED|connection refused/i, text: () => '接続できませんでした。相手のプログラムが動いているかを確かめてください' },
  { test: /timed? ?out|deadline/i, text: () => '応答がないまま時間切れになりました。もう一度お試しください' },
  {
    test: /^file too large(?:: (\d+) bytes)?$/i,
    text: (m) => `ファイルが大きすぎて開けません${m[1] ? `（${Number(m[1]).toLocaleString('ja-JP')} バイト）` : ''}。ターミナル側で開いてください`,
  },
  { test: /^updater not configured$/i, text: () => 'このビルドには更新の配信元が設定されていないため、更新を確認できません' },
  { test: /not a git repository/i, text: () => 'このフォルダは git リポジトリではありません' },
  { test: /nothing to commit/i, text: () => 'コミットする変更がありません' },
  {
    test: /EACCES|EPERM|permission denied|operation not permitted/i,
    text: () => 'アクセスが許可されていません。ファイルやフォルダの権限を確かめてください',
  },
  { test: /ENOSPC|no space left/i, text: () => 'ディスクの空きがありません。空きを作ってから、もう一度お試しください' },
  { test: /EEXIST|file exists|already exists/i, text: () => '同じ名前のものがすでにあります。別の名前でお試しください' },
  { test: /ENOTDIR|not a directory/i, text: () => 'フォルダではありません。場所を確かめてください' },
  { test: /EISDIR|is a directory/i, text: () => 'フォルダです。ファイルを選んでください' },
  { test: /ENOENT|no such file or directory|does not exist|not found/i, text: () => 'ファイルまたはフォルダが見つかりません。場所を確かめてください' },
];

const JAPANESE = /[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]/u;
const UNKNOWN = '思わぬエラーが起きました。もう一度お試しください（詳しい内容は元のメッセージにあります）';

/// The interface's words for an error text of the back end.
export function shownError(raw: string): ShownError {
  const trimmed = raw.trim();
  // The back end's own messages already say what to do ("claude を起動できませんでした: …").
  if (JAPANESE.test(trimmed)) return { text: trimmed, raw };
  for (const row of ROWS) {
    const m = row.test.exec(trimmed);
    if (m) return { text: row.text(m), raw };
  }
  return { text: trimmed === '' ? '思わぬエラーが起きました。もう一度お試しください' : UNKNOWN, raw };
}

/// The same for a rejected call: the back end's error text, whatever shape it came in.
export function errorOf(err: unknown): ShownError {
  return shownError(err instanceof Error ? err.message : String(err));
}

/// An alert for a failed action: the heading `what`, the interface's words and, when they
/// differ, the raw text below them (an alert has no tooltip).
export function alertText(what: string, err: unknown): string {
  const e = errorOf(err);
  return e.text === e.raw.trim() ? `${what}\n\n${e.text}` : `${what}\n\n${e.text}\n\n${e.raw.trim()}`;
}
