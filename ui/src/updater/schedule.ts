// The automatic update checks of the main window: 5 s after start, then on a focus of the window
// once more than 10 minutes have passed since the last recorded check.
import { useCallback, useEffect, useRef, useState } from 'react';
import { EVENTS, subscribe } from '../ipc';
import { checkForUpdates, subscribeUpdater, type UpdaterState } from './updateState';

export const FIRST_CHECK_MS = 5000;
export const FOCUS_RECHECK_MS = 600_000;

export interface ScheduleDeps {
  now(): number;
  check(): Promise<void>;
  onFocus(fn: () => void): () => void;
  after(ms: number, fn: () => void): () => void;
}

/// The schedule without React: answers the manual check (records the time) and a stop.
export function startUpdateSchedule(d: ScheduleDeps): { checkNow(): void; stop(): void } {
  let last = 0;
  const record = () => {
    last = d.now();
    void d.check();
  };
  const offTimer = d.after(FIRST_CHECK_MS, record);
  const offFocus = d.onFocus(() => {
    if (d.now() - last > FOCUS_RECHECK_MS) record();
  });
  return {
    checkNow: record,
    stop: () => {
      offTimer();
      offFocus();
    },
  };
}

/// The main window's side: the current state, whether the dialog is open, and the badge's click.
export function useUpdateSchedule(): { state: UpdaterState; open: boolean; setOpen: (v: boolean) => void; badgeClick: () => void } {
  const [state, setState] = useState<UpdaterState>({ status: 'idle' });
  const [open, setOpen] = useState(false);
  const schedule = useRef<{ checkNow(): void; stop(): void } | null>(null);
  useEffect(() => {
    const off = subscribeUpdater((s) => {
      setState(s);
      if (s.status === 'available') setOpen(true);
    });
    schedule.current = startUpdateSchedule({
      now: () => Date.now(),
      check: checkForUpdates,
      onFocus: (fn) => subscribe(EVENTS.windowFocus, fn),
      after: (ms, fn) => {
        const t = setTimeout(fn, ms);
        return () => clearTimeout(t);
      },
    });
    return () => {
      off();
      schedule.current?.stop();
    };
  }, []);
  const badgeClick = useCallback(() => {
    setOpen(true);
    schedule.current?.checkNow();
  }, []);
  return { state, open, setOpen, badgeClick };
}
