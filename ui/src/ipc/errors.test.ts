// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { alertText, errorOf, shownError } from './errors';

// Kana: the words are Japanese, whatever names they quote.
const KANA = /[\u3040-\u30ff]/u;

describe('error texts of the back end, as the interface words them', () => {
  // Each row: the raw text, and a piece the interface's words must hold.
  const rows: Array<[string, string]> = [
    ["spawn: Unable to spawn claude because it doesn't exist on the filesystem and was not found in PATH", 'Claude Code (claude) が見つかりません'],
    ["spawn: Unable to spawn /opt/x/codex because it doesn't exist on the filesystem and was not found in PATH", 'Codex (codex) をインストールしてサインイン'],
    ["spawn: Unable to spawn zsh because it doesn't exist on the filesystem and was not found in PATH", 'プログラム zsh が見つかりません'],
    ['PTY closed', 'サインイン済みか'],
    ['Invalid API key · Please run /login', 'サインインが必要です'],
    ['Failed to connect to api.anthropic.com: ENOTFOUND', 'ネットワークにつながりません'],
    ['connect ECONNREFUSED 127.0.0.1:9222', '接続できませんでした'],
    ['request timed out after 30000 ms', '時間切れ'],
    ['fatal: not a git repository (or any of the parent directories): .git', 'git リポジトリではありません'],
    ['open /home/u/x: Permission denied', 'アクセスが許可されていません'],
    ['No such file or directory (os error 2)', '見つかりません'],
    ['mkdir: File exists', 'すでにあります'],
    ['フォルダを作成できませんでした: 同名のファイルがあります', 'フォルダを作成できませんでした: 同名のファイルがあります'],
    ['claude を起動できませんでした: No such file or directory', 'claude を起動できませんでした: No such file or directory'],
    ['error: pathspec did not match any file(s) known to git', '思わぬエラーが起きました'],
    ['file too large: 4194311 bytes', 'ファイルが大きすぎて開けません（4,194,311 バイト）'],
    ['updater not configured', '更新の配信元が設定されていない'],
    ['', '思わぬエラーが起きました'],
  ];
  it.each(rows)('%s', (raw, piece) => {
    const e = shownError(raw);
    expect(e.text).toContain(piece);
    expect(e.text).toMatch(KANA);
    expect(e.raw).toBe(raw);
  });

  it('takes the text of a rejected call in any shape, and puts the raw text under an alert', () => {
    expect(errorOf(new Error('PTY closed')).raw).toBe('PTY closed');
    expect(errorOf('PTY closed').text).toBe(shownError('PTY closed').text);
    expect(alertText('git 操作に失敗しました', 'fatal: not a git repository')).toBe(
      'git 操作に失敗しました\n\nこのフォルダは git リポジトリではありません\n\nfatal: not a git repository',
    );
    expect(alertText('失敗', '日本語の理由')).toBe('失敗\n\n日本語の理由');
  });
});
