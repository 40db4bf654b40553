// The interface's one store module: sessions and view state, and the user settings.
import { useSessionStore } from './sessionStore';

export * from './sessionStore';
export * from './sessions';
export * from './settingsStore';
export * from './themes';
export * from './pluginInstallStore';
export { readKey, writeKey, removeKey, STORAGE_KEYS, parseFileTreeWidth, parsePinColWidth, parseSplitRatios, parseSwitch, clampRatio } from './storage';
export type { SplitRatios } from './storage';

/// A value of a plugin view's per-session settings, with its setter.
export function usePluginUiValue<T>(sessionId: string, key: string, fallback: T): [T, (value: T) => void] {
  const value = useSessionStore((s) => s.pluginUi[sessionId]?.[key]) as T | undefined;
  const set = (v: T) => useSessionStore.getState().setPluginUi(sessionId, { [key]: v });
  return [value === undefined ? fallback : value, set];
}
export * from './mediaOverlay';
export * from './firstRun';
