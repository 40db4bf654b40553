// What each decided key does: store actions, session operations and window placement.
import type { SessionStore } from '../store';
import type { KeyAction, SnapMode, TableName } from './decide';
import { focusCycleTarget, mainAfterStay, mainCycleTarget, tileMoveTarget } from './navigation';

export interface KeyEffects {
  state(): SessionStore;
  /// Runs before every rule; true when it took the press (the follow countdown's Escape).
  preempt?(e: KeyboardEvent): boolean;
  fontSize(which: 'larger' | 'smaller' | 'reset'): void;
  focusTerminal(id: string): void;
  scrollTerminal(id: string, amount: number, unit: 'line' | 'page'): void;
  snap(mode: SnapMode): void;
  startSession(): void;
  openNewSessionPicker(): void;
  openDuplicateChoice(): void;
  duplicateMainSession(): void;
  closeSession(id: string): void;
  toggleShellPane(): void;
  writeResume(id: string): void;
  track(event: string, props: Record<string, string | number | boolean | null>): void;
  dispatch(event: Event): void;
  blur(): void;
}

const FONT_LINES = { larger: '[korvane] font + shortcut', smaller: '[korvane] font - shortcut', reset: '[korvane] font 0 shortcut' } as const;

/// The session that keys acting on "the current session" take: focused, else main.
function target(s: SessionStore): string | null {
  const known = (id: string | null) => id !== null && s.sessions.some((r) => r.id === id);
  return known(s.focusedId) ? s.focusedId : known(s.mainId) ? s.mainId : null;
}

export function runKeyAction(action: KeyAction, fx: KeyEffects): void {
  const s = fx.state();
  switch (action.type) {
    case 'cycle-tab':
      fx.dispatch(new CustomEvent('korvane:cycle-tab', { detail: { dir: action.dir } }));
      return;
    case 'office-navigate':
      fx.dispatch(new CustomEvent('korvane:office-navigate', { detail: { key: action.key } }));
      return;
    case 'blur':
      fx.blur();
      return;
    case 'snap':
      fx.snap(action.mode);
      return;
    case 'scroll': {
      const id = target(s);
      if (id) fx.scrollTerminal(id, action.amount, action.unit);
      return;
    }
    case 'tile-move': {
      const id = tileMoveTarget(s, action.arrow);
      if (!id) return;
      s.setFocused(id);
      fx.focusTerminal(id);
      return;
    }
    case 'focus-cycle': {
      const t = focusCycleTarget(s, action.dir);
      if (!t) return;
      if (t.kind === 'focus-main') s.setFocused(t.id);
      else s.swapMainWithPin(t.id);
      fx.focusTerminal(t.id);
      return;
    }
    case 'font':
      console.log(FONT_LINES[action.which]);
      fx.fontSize(action.which);
      return;
    case 'dup-choose':
      if (s.mainId && s.sessions.some((r) => r.id === s.mainId)) fx.openDuplicateChoice();
      return;
    case 'table':
      fx.track('ui_action', { control: action.name, method: 'shortcut', sessions_open: s.sessions.length });
      runTable(action.name, s, fx);
      return;
  }
}

function runTable(name: TableName, s: SessionStore, fx: KeyEffects): void {
  const t = target(s);
  switch (name) {
    case 'skip':
      s.skip();
      return;
    case 'new':
      if (s.sessions.length > 0) fx.openNewSessionPicker();
      else fx.startSession();
      return;
    case 'dup':
      fx.duplicateMainSession();
      return;
    case 'pin':
      if (t && s.pinnedIds.includes(t)) s.unpin(t);
      else if (t) s.pin(t);
      return;
    case 'kill':
      if (t) fx.closeSession(t);
      return;
    case 'drawer':
      s.toggleDrawer('shortcuts');
      return;
    case 'resume':
      if (t) fx.writeResume(t);
      return;
    case 'shell':
      console.log('[korvane] ⌘T pressed, toggling shell aux');
      fx.toggleShellPane();
      return;
    case 'follow':
      s.toggleFollowMode();
      fx.track('mode_changed', { mode: 'follow', value: fx.state().followMode, method: 'shortcut' });
      return;
    case 'filetree':
      s.toggleFileTree();
      return;
    case 'rail':
      s.toggleRail();
      return;
    case 'stay': {
      if (!t) return;
      const entering = !s.stayIds.has(t);
      s.toggleStay(t);
      if (entering && t === s.mainId) {
        const next = mainAfterStay(fx.state(), t);
        if (next) {
          fx.state().setMain(next);
          fx.focusTerminal(next);
        }
      }
      return;
    }
    case 'prev':
    case 'next': {
      const id = mainCycleTarget(s, name === 'next' ? 1 : -1);
      if (!id) return;
      s.setMain(id);
      fx.focusTerminal(id);
      return;
    }
    case 'tile':
      s.toggleViewMode();
      return;
  }
}
