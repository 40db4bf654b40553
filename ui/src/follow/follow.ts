// Follow mode: after an instruction in the main session, the main slot passes to the next
// session that needs attention once a short countdown ran out; and the automatic tile view
// while every session is busy.
import { isAwaiting, type SessionStore } from '../store';

export interface Countdown {
  id: string;
  label: string;
  from: string;
  delay: number;
}

export interface FollowDeps {
  state(): SessionStore;
  delayMs(): number;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  track(event: string, props: Record<string, string | number | boolean | null>): void;
}

/// The countdown of the main window shell: at most one, with its timer.
export class FollowController {
  private current: Countdown | null = null;
  private timer: unknown = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly d: FollowDeps) {}

  get countdown(): Countdown | null {
    return this.current;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /// A line submitted in a session's terminal.
  onLine(sessionId: string, line: string): void {
    if (line.trim() === '') return;
    const s = this.d.state();
    if (!s.followMode || s.mainId !== sessionId) return;
    // The sender is excluded by name: its own status has not turned to "running" yet.
    const next = s.pickNextAwaiting(new Set([sessionId]));
    if (!next) return;
    this.cancel();
    const delay = this.d.delayMs();
    if (delay <= 0) {
      s.setMain(next.id);
      return;
    }
    this.set({ id: next.id, label: next.label, from: sessionId, delay });
    this.timer = this.d.setTimer(() => this.fire(), delay);
  }

  cancel(): void {
    if (this.timer !== null) this.d.clearTimer(this.timer);
    this.timer = null;
    if (this.current) this.set(null);
  }

  /// The guards: follow mode off, or main moved away from where the instruction was sent.
  check(): void {
    if (!this.current) return;
    const s = this.d.state();
    if (!s.followMode || s.mainId !== this.current.from) this.cancel();
  }

  private fire(): void {
    const c = this.current;
    this.timer = null;
    this.set(null);
    if (!c) return;
    // Read the store now: anything that changed during the countdown counts.
    const s = this.d.state();
    const target = s.sessions.find((r) => r.id === c.id);
    if (s.mainId !== c.from || !target || !isAwaiting(target)) return;
    s.setMain(c.id);
    this.d.track('follow_switched', { delay_ms: c.delay });
  }

  private set(next: Countdown | null): void {
    this.current = next;
    for (const l of this.listeners) l();
  }
}

const busy = (status: string) => status === 'running' || status === 'starting';

/// One evaluation of the auto-tile rule; answers the new "all busy" value to remember.
export function applyAutoTile(s: SessionStore, previousAllBusy: boolean): boolean {
  const top = s.sessions.filter((r) => !r.parentId);
  const allBusy = top.length >= 2 && top.every((r) => busy(r.status));
  if (!s.followMode) {
    if (s.autoTiled) s.setAutoTile(false);
    return allBusy;
  }
  if (allBusy && !previousAllBusy) {
    if (s.viewMode === 'main') s.setAutoTile(true);
  } else if (!allBusy && previousAllBusy && s.autoTiled) {
    const next = s.pickNextAwaiting();
    if (next) s.setMain(next.id);
    s.setAutoTile(false);
  }
  return allBusy;
}
