export { SettingsDrawer } from './SettingsDrawer';
export { SettingsPanel, followDelayLabel } from './SettingsPanel';
export { useAppearanceFollower, resolveAppearance } from './appearance';
