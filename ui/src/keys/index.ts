export { decideKey, arrowOf, terminalOwns, type KeyAction, type KeyPress, type KeyContext, type SnapMode } from './decide';
export { runKeyAction, type KeyEffects } from './effects';
export { installGlobalKeys, dispatchNativeHotkey, isTextTarget, type NativeHotkey } from './install';
export {
  SHORTCUTS,
  MODE_NAMES,
  TIPS,
  guideRows,
  screenMode,
  linuxKey,
  keyText,
  terminalForm,
  type ShortcutRow,
  type ScreenMode,
} from '../common/shortcutTable';
export { snap, snapFrame, workAreaAt } from './snap';
export { ShortcutGuide, ShortcutList } from './ShortcutGuide';
