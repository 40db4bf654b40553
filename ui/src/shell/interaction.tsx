// The page-long keyboard and follow-mode wiring of the main window shell: the global key
// handler, native hotkeys, typed lines, the countdown guards and the auto-tile rule.
import { useEffect, useMemo, useState } from 'react';
import { EVENTS, sessionWrite, snapWindow, subscribe, windowOp } from '../ipc';
import { useSessionStore, useSettings } from '../store';
import { terminalHost, tracker } from '../terminal';
import { sessionOps } from '../sessions';
import { track } from '../analytics/track';
import { FollowController, applyAutoTile } from '../follow';
import { dispatchNativeHotkey, installGlobalKeys, snap, type KeyEffects, type NativeHotkey } from '../keys';
import { AgentChoiceDialog } from '../stage/teams';
import { officeTakesKey } from '../office';

const store = useSessionStore;

export function useFollow(): FollowController {
  const follow = useMemo(
    () =>
      new FollowController({
        state: store.getState,
        delayMs: () => useSettings.getState().followDelayMs,
        setTimer: (fn, ms) => setTimeout(fn, ms),
        clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
        track,
      }),
    [],
  );

  // Typed lines: the usage event, then the follow rule.
  useEffect(
    () =>
      tracker.onSubmit((id, line) => {
        const text = line.trim();
        if (text === '') return;
        const s = store.getState();
        const r = s.sessions.find((x) => x.id === id);
        track('prompt_submitted', {
          agent_kind: r?.agentKind ?? 'unknown',
          text_length: text.length,
          follow_mode: s.followMode,
          total_sessions: s.sessions.length,
        });
        follow.onLine(id, line);
      }),
    [follow],
  );

  // The countdown ends when follow mode goes off or main moves elsewhere.
  const mainId = useSessionStore((s) => s.mainId);
  const followMode = useSessionStore((s) => s.followMode);
  useEffect(() => follow.check(), [follow, mainId, followMode]);
  useEffect(() => () => follow.cancel(), [follow]);

  return follow;
}

/// The automatic tile view while every session is busy. The rule runs on the store's own
/// change, in the task of the status event: run from an effect after the page drew the change,
/// it waited for the scheduler's next message task, which WebKit carries slowly while a terminal
/// floods (the view turned up to about 700 ms after the back end: tests/window/status_window_test.py).
export function AutoTile() {
  useEffect(() => {
    let allBusy = applyAutoTile(store.getState(), false);
    return store.subscribe((s, prev) => {
      if (s.sessions === prev.sessions && s.followMode === prev.followMode) return;
      allBusy = applyAutoTile(store.getState(), allBusy);
    });
  }, []);
  return null;
}

export function useGlobalKeys(follow: FollowController, openDuplicateChoice: () => void) {
  useEffect(() => {
    const fx: KeyEffects = {
      state: store.getState,
      preempt: (e) => {
        if (officeTakesKey(e)) return true;
        if (e.key !== 'Escape' || !follow.countdown) return false;
        follow.cancel();
        return true;
      },
      fontSize: (which) => {
        const s = useSettings.getState();
        if (which === 'larger') s.bumpTerminalFontSize(1);
        else if (which === 'smaller') s.bumpTerminalFontSize(-1);
        else s.resetTerminalFontSize();
      },
      focusTerminal: (id) => terminalHost.focus(id),
      scrollTerminal: (id, amount, unit) => terminalHost.scroll(id, amount, unit),
      snap: (mode) => void snap(mode, { snapWindow, windowOp, log: (...a) => console.warn(...a) }),
      startSession: () => void sessionOps.startSession(),
      openNewSessionPicker: () => store.getState().setPickerOpen(true),
      openDuplicateChoice,
      duplicateMainSession: () => void sessionOps.duplicateMainSession(),
      closeSession: (id) => void sessionOps.closeSession(id).catch((err: unknown) => console.warn('[korvane] close failed', err)),
      toggleShellPane: () => void sessionOps.toggleShellPane(),
      writeResume: (id) => {
        void sessionWrite(id, '/resume', 'system')
          .then(() => new Promise((r) => setTimeout(r, 60)))
          .then(() => sessionWrite(id, '\r', 'system'))
          .catch((err: unknown) => console.warn('[korvane] /resume failed', err));
      },
      track,
      dispatch: (e) => window.dispatchEvent(e),
      blur: () => (document.activeElement as HTMLElement | null)?.blur?.(),
    };
    const offKeys = installGlobalKeys(fx);
    const offHotkey = subscribe<NativeHotkey>(EVENTS.nativeHotkey, (p) => dispatchNativeHotkey(p ?? {}));
    return () => {
      offKeys();
      offHotkey();
    };
  }, [follow, openDuplicateChoice]);
}

/// The agent choice of ⌘⇧D.
export function DuplicateChoice({ onClose }: { onClose: () => void }) {
  const main = useSessionStore((s) => s.sessions.find((r) => r.id === s.mainId));
  return (
    <AgentChoiceDialog
      title="どちらで複製しますか？"
      subtitle={main?.label ?? ''}
      initial={main?.agentKind ?? 'claude'}
      confirmHint="Enter で複製"
      onPick={(agent) => void sessionOps.duplicateMainSession(agent)}
      onClose={onClose}
    />
  );
}

export function useDuplicateChoice(): [boolean, () => void, () => void] {
  const [open, setOpen] = useState(false);
  const show = useMemo(() => () => setOpen(true), []);
  const hide = useMemo(() => () => setOpen(false), []);
  return [open, show, hide];
}
