// The text typed into the first-run session that registers the MCP server with claude.
import { BLOCK_LINES } from '../sessions';

/// The path as a shell word: unchanged when no character of it would be split or expanded,
/// else in single quotes.
export function shellWord(path: string): string {
  if (/^[A-Za-z0-9_./+:@%=,-]+$/.test(path)) return path;
  return `'${path.replace(/'/g, `'\\''`)}'`;
}

export function setupPrompt(mcpPath: string): string {
  const bq = '`';
  return [
    '以下を実行して korvane MCP を設定し、最後に動作確認をしてください:',
    '',
    `1. ${bq}claude mcp add --scope user korvane ${shellWord(mcpPath)}${bq} を実行`,
    `2. ${bq}claude mcp list${bq} で korvane が ✓ Connected か確認`,
    '3. ~/.claude/CLAUDE.md に下の HEREDOC ブロックを追記 (既存内容は保持)。markdown 内のマーカーで管理されてるので再実行時は重複しないように内側だけ更新:',
    '',
    '```',
    ...BLOCK_LINES,
    '```',
    '',
    '4. /tmp/korvane-demo.md に「korvane MCP setup OK」とだけ書いた Markdown を作成',
    '5. korvane.open_markdown ツールを呼んで開く (= 上のルールが効いてるか確認)',
    '',
    '完了したら手順と結果を簡単に報告してください。',
    '',
  ].join('\n');
}
