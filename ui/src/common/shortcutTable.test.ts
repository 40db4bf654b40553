// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { SHORTCUTS, TIPS, guideRows, keyText, linuxKey, screenMode, terminalForm } from './shortcutTable';

describe('shortcut guide', () => {
  it('holds the 25 rows in order', () => {
    expect(SHORTCUTS).toHaveLength(25);
    expect(SHORTCUTS[0]?.keys).toEqual(['⌘N']);
    expect(SHORTCUTS[24]?.keys).toEqual(['⌘0']);
  });

  it('shows per screen mode the rows of its scope that are not minor and fit the mode', () => {
    const keys = (mode: Parameters<typeof guideRows>[0]) => guideRows(mode).map((r) => r.keys.join(' '));
    expect(keys('welcome')).toEqual(['⌘N', '⌘K']);
    expect(keys('main')).toEqual(['⌘N', '⌘D', '⌘⇧D', '⌘R', '⌘B', '⌘L', '⌘P', '⌘← ⌘→', '⌘↑ ⌘↓', '⌘K']);
    expect(keys('pinned')).toContain('⌥← ⌥→');
    expect(keys('tile')).toEqual(['⌘N', '⌘D', '⌘⇧D', '⌘R', '⌘B', '⌘P', '⌘L', '⌘← ⌘→', '⌘↑ ⌘↓', '⌥← ⌥→ ⌥↑ ⌥↓', '⌘K']);
    expect(guideRows('tile').find((r) => r.keys[0] === '⌘L')?.desc).toBe('タイル時: ステイの表示 / 非表示');
  });

  it('picks the screen mode', () => {
    expect(screenMode({ topLevelCount: 0, viewMode: 'tile', pinnedCount: 1 })).toBe('welcome');
    expect(screenMode({ topLevelCount: 2, viewMode: 'tile', pinnedCount: 1 })).toBe('tile');
    expect(screenMode({ topLevelCount: 2, viewMode: 'main', pinnedCount: 1 })).toBe('pinned');
    expect(screenMode({ topLevelCount: 2, viewMode: 'main', pinnedCount: 0 })).toBe('main');
  });

  it('draws the key caps in the forms that work here', () => {
    const caps: Array<[string, string, string | null]> = [
      ['⌘N', 'Ctrl+N', 'Ctrl+Shift+N'],
      ['⌘⇧D', 'Ctrl+Shift+D', null],
      ['⌘⇧⌥←', 'Ctrl+Shift+Alt+←', null],
      ['⌘←', 'Ctrl+←', 'Ctrl+Shift+←'],
      ['⌥→', 'Alt+→', null],
      ['⇧↑', 'Shift+↑', null],
      ['⌘.', 'Ctrl+.', null],
      ['⌘+', 'Ctrl++', null],
      ['⌘0', 'Ctrl+0', null],
    ];
    for (const [cap, here, inTerminal] of caps) {
      expect(linuxKey(cap), cap).toBe(here);
      expect(terminalForm(cap), cap).toBe(inTerminal);
    }
  });

  it('writes the caps inside hints and messages the same way', () => {
    const texts: Array<[string, string]> = [
      ['新規セッション (⌘N)', '新規セッション (Ctrl+N)'],
      ['ショートカットを隠す (⌘K)', 'ショートカットを隠す (Ctrl+K)'],
      ['⌘N のピッカーから', 'Ctrl+N のピッカーから'],
      ['全タイル表示に切替 (⌘↑↓)', '全タイル表示に切替 (Ctrl+↑↓)'],
      ['⌘← → は', 'Ctrl+← → は'],
      ['⌥← → と ⌘← → は別物', 'Alt+← → と Ctrl+← → は別物'],
      ['小さく (⌘ −)', '小さく (Ctrl+−)'],
      ['大きく (⌘ +)', '大きく (Ctrl++)'],
      ['スキップ (⌘.)', 'スキップ (Ctrl+.)'],
      ['送る (⌘⏎)', '送る (Ctrl+Enter)'],
      ['記法一覧 (⌘/)', '記法一覧 (Ctrl+/)'],
      ['エージェントを選んで複製 (⌘⇧D)', 'エージェントを選んで複製 (Ctrl+Shift+D)'],
      ['⌥ は focus、⌘ は main', 'Alt は focus、Ctrl は main'],
      ['キーなし', 'キーなし'],
    ];
    for (const [text, here] of texts) expect(keyText(text), text).toBe(here);
    for (const tip of Object.values(TIPS).flat()) expect(keyText(tip), tip).not.toMatch(/[⌘⌥⌃⇧]/u);
  });
});
