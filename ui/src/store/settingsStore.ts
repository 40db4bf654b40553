// The user settings: one record in local storage, served by a store any module can observe.
import { create } from 'zustand';
import { STORAGE_KEYS, clampRound, readKey, writeKey } from './storage';
import { TERMINAL_THEMES, type TerminalThemeId } from './themes';

export type Appearance = 'light' | 'dark' | 'system';
export type DefaultAgent = 'claude' | 'codex';

/// Field order is the order they are written in.
export interface UiSettings {
  terminalTheme: TerminalThemeId;
  terminalFontSize: number;
  appearance: Appearance;
  followDelayMs: number;
  defaultAgent: DefaultAgent;
  codexFullAccess: boolean;
  telemetry: boolean;
}

export const DEFAULT_SETTINGS: Readonly<UiSettings> = {
  terminalTheme: 'warm-grey',
  terminalFontSize: 13,
  appearance: 'dark',
  followDelayMs: 2000,
  defaultAgent: 'claude',
  codexFullAccess: false,
  telemetry: true,
};

export const FONT_SIZE_MIN = 9;
export const FONT_SIZE_MAX = 24;

export function normalizeFontSize(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? clampRound(v, FONT_SIZE_MIN, FONT_SIZE_MAX) : DEFAULT_SETTINGS.terminalFontSize;
}

export function normalizeFollowDelay(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? clampRound(v, 0, 10000) : DEFAULT_SETTINGS.followDelayMs;
}

const themeIds = new Set<string>(TERMINAL_THEMES.map((t) => t.id));
const appearances = new Set<string>(['light', 'dark', 'system']);

/// Each field is taken only when acceptable; anything else gets its default.
export function parseSettings(text: string | null): UiSettings {
  if (!text) return { ...DEFAULT_SETTINGS };
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
  const o = typeof raw === 'object' && raw !== null ? (raw as Record<string, unknown>) : {};
  const d = DEFAULT_SETTINGS;
  return {
    terminalTheme: typeof o.terminalTheme === 'string' && themeIds.has(o.terminalTheme) ? (o.terminalTheme as TerminalThemeId) : d.terminalTheme,
    terminalFontSize: typeof o.terminalFontSize === 'number' ? normalizeFontSize(o.terminalFontSize) : d.terminalFontSize,
    appearance: typeof o.appearance === 'string' && appearances.has(o.appearance) ? (o.appearance as Appearance) : d.appearance,
    followDelayMs: typeof o.followDelayMs === 'number' ? normalizeFollowDelay(o.followDelayMs) : d.followDelayMs,
    defaultAgent: o.defaultAgent === 'claude' || o.defaultAgent === 'codex' ? o.defaultAgent : d.defaultAgent,
    codexFullAccess: typeof o.codexFullAccess === 'boolean' ? o.codexFullAccess : d.codexFullAccess,
    telemetry: typeof o.telemetry === 'boolean' ? o.telemetry : d.telemetry,
  };
}

export function serializeSettings(s: UiSettings): string {
  const { terminalTheme, terminalFontSize, appearance, followDelayMs, defaultAgent, codexFullAccess, telemetry } = s;
  return JSON.stringify({ terminalTheme, terminalFontSize, appearance, followDelayMs, defaultAgent, codexFullAccess, telemetry });
}

export interface SettingsActions {
  setTerminalTheme(id: TerminalThemeId): void;
  setTerminalFontSize(size: number): void;
  bumpTerminalFontSize(step: number): void;
  resetTerminalFontSize(): void;
  setAppearance(mode: Appearance): void;
  setFollowDelayMs(ms: number): void;
  setDefaultAgent(agent: DefaultAgent): void;
  setCodexFullAccess(flag: boolean): void;
  setTelemetry(flag: boolean): void;
}

export type SettingsStore = UiSettings & SettingsActions;

/// The analytics tracker registers here; until then the switch only lands in storage.
let analyticsSwitch: (on: boolean) => void = () => undefined;
export function onTelemetryChange(fn: (on: boolean) => void): void {
  analyticsSwitch = fn;
}

export function createSettingsStore() {
  return create<SettingsStore>()((set, get) => {
    const save = (patch: Partial<UiSettings>) => {
      set(patch);
      writeKey(STORAGE_KEYS.settings, serializeSettings(get()));
    };
    return {
      ...parseSettings(readKey(STORAGE_KEYS.settings)),
      setTerminalTheme: (terminalTheme) => save({ terminalTheme }),
      setTerminalFontSize: (size) => save({ terminalFontSize: normalizeFontSize(size) }),
      bumpTerminalFontSize: (step) => get().setTerminalFontSize(get().terminalFontSize + step),
      resetTerminalFontSize: () => get().setTerminalFontSize(DEFAULT_SETTINGS.terminalFontSize),
      setAppearance: (appearance) => save({ appearance }),
      setFollowDelayMs: (ms) => save({ followDelayMs: normalizeFollowDelay(ms) }),
      setDefaultAgent: (defaultAgent) => save({ defaultAgent }),
      setCodexFullAccess: (codexFullAccess) => save({ codexFullAccess }),
      setTelemetry: (telemetry) => {
        save({ telemetry });
        analyticsSwitch(telemetry);
      },
    };
  });
}

export const useSettings = createSettingsStore();
