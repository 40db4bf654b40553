import { beforeEach, describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS, createSettingsStore, parseSettings } from './settingsStore';

const KEY = 'korvane.settings.v1';
beforeEach(() => localStorage.clear());

describe('settings', () => {
  const cases: Array<{ name: string; stored: string | null; want: Partial<typeof DEFAULT_SETTINGS> }> = [
    { name: 'absent', stored: null, want: DEFAULT_SETTINGS },
    { name: 'empty', stored: '', want: DEFAULT_SETTINGS },
    { name: 'unparsable', stored: '{nope', want: DEFAULT_SETTINGS },
    { name: 'not an object', stored: '42', want: DEFAULT_SETTINGS },
    {
      name: 'every field out of range',
      stored: JSON.stringify({
        terminalTheme: 'neon',
        terminalFontSize: 30,
        appearance: 'sepia',
        followDelayMs: -5,
        telemetry: 'yes',
        defaultAgent: 'gpt',
        codexFullAccess: 1,
      }),
      want: { ...DEFAULT_SETTINGS, terminalTheme: 'warm-grey', terminalFontSize: 24, appearance: 'dark', followDelayMs: 0, telemetry: true },
    },
    { name: 'font 8.6 rounds up to the minimum', stored: '{"terminalFontSize":8.6}', want: { terminalFontSize: 9 } },
    { name: 'font 12.5 rounds half up', stored: '{"terminalFontSize":12.5}', want: { terminalFontSize: 13 } },
    { name: 'font as text is not a number', stored: '{"terminalFontSize":"20"}', want: { terminalFontSize: 13 } },
    { name: 'delay above the maximum', stored: '{"followDelayMs":12345}', want: { followDelayMs: 10000 } },
    {
      name: 'valid values kept',
      stored: '{"terminalTheme":"classic","appearance":"system","defaultAgent":"codex","codexFullAccess":true,"telemetry":false}',
      want: { terminalTheme: 'classic', appearance: 'system', defaultAgent: 'codex', codexFullAccess: true, telemetry: false },
    },
  ];
  it('loads each field only when acceptable', () => {
    for (const row of cases) expect(parseSettings(row.stored), row.name).toMatchObject(row.want);
  });

  it('writes exactly the seven fields in order after every setter, normalised', () => {
    localStorage.setItem(KEY, '{broken');
    const store = createSettingsStore();
    const s = () => store.getState();
    s().setTerminalFontSize(40);
    expect(localStorage.getItem(KEY)).toBe(
      '{"terminalTheme":"warm-grey","terminalFontSize":24,"appearance":"dark","followDelayMs":2000,"defaultAgent":"claude","codexFullAccess":false,"telemetry":true}',
    );
    const steps: Array<[() => void, Partial<typeof DEFAULT_SETTINGS>]> = [
      [() => s().bumpTerminalFontSize(1), { terminalFontSize: 24 }],
      [() => s().setTerminalFontSize(9), { terminalFontSize: 9 }],
      [() => s().bumpTerminalFontSize(-1), { terminalFontSize: 9 }],
      [() => s().resetTerminalFontSize(), { terminalFontSize: 13 }],
      [() => s().setFollowDelayMs(777.5), { followDelayMs: 778 }],
      [() => s().setFollowDelayMs(Number.NaN), { followDelayMs: 2000 }],
      [() => s().setTerminalTheme('light'), { terminalTheme: 'light' }],
      [() => s().setTelemetry(false), { telemetry: false }],
    ];
    for (const [act, want] of steps) {
      act();
      expect(JSON.parse(localStorage.getItem(KEY)!)).toMatchObject(want);
      expect(Object.keys(JSON.parse(localStorage.getItem(KEY)!))).toHaveLength(7);
    }
  });
});
