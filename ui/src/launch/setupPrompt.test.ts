import { describe, expect, it } from 'vitest';
import { setupPrompt, shellWord } from './setupPrompt';

describe('the setup prompt', () => {
  it('keeps a plain path byte for byte and quotes one a shell would split or expand', () => {
    const cases: Array<[string, string]> = [
      ['/usr/lib/korvane/korvane-mcp', '/usr/lib/korvane/korvane-mcp'],
      ['/opt/My Apps/korvane-mcp', "'/opt/My Apps/korvane-mcp'"],
      ["/opt/it's/korvane-mcp", "'/opt/it'\\''s/korvane-mcp'"],
      ['/opt/$HOME/*/korvane-mcp', "'/opt/$HOME/*/korvane-mcp'"],
      ['korvane-mcp', 'korvane-mcp'],
    ];
    for (const [path, word] of cases) expect(shellWord(path)).toBe(word);
  });

  it('ends with a line feed and carries no carriage return', () => {
    const text = setupPrompt('/opt/My Apps/korvane-mcp');
    expect(text.endsWith('完了したら手順と結果を簡単に報告してください。\n')).toBe(true);
    expect(text).not.toContain('\r');
    expect(text.split('\n')[2]).toBe("1. `claude mcp add --scope user korvane '/opt/My Apps/korvane-mcp'` を実行");
  });
});
