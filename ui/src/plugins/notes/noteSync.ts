// One open note page and its file. The agent writes the same files, so the page re-reads the file
// while the user has nothing waiting to be saved and takes the agent's text; when the user's
// text is saved over a file that changed on disk since it was last read or written, the disk
// version goes into the history first, so neither side's text is lost. A file that exists but
// cannot be read is never written over.
import { readWorkspaceFile } from '../workspaceFiles';
import { recordHistory, type NoteFs } from './noteModel';

export const NOTE_POLL_MS = 2000;
export const MARKDOWN_PAUSE_MS = 600;
export const WYSIWYG_PAUSE_MS = 700;

export interface NoteSnapshot {
  /// The text the editor should show; null until the first read answers.
  text: string | null;
  /// Grows whenever `text` came from the file rather than from the editor.
  loads: number;
  /// Why the file cannot be read; saving is off while it is set.
  error: string | null;
}

export interface NoteSyncDeps extends NoteFs {
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export class NoteSync {
  private base: string | null = null; // the file's text as last read or written (null: no file)
  private local: string | (() => string) | null = null; // the editor's text waiting to be saved, or its reader
  private edits = 0;
  private timer: unknown = null;
  private busy = false; // a read or a save is under way
  private stopped = false;
  private snap: NoteSnapshot = { text: null, loads: 0, error: null };

  constructor(
    private readonly deps: NoteSyncDeps,
    private readonly folder: string,
    private readonly pageId: string,
    private readonly path: string,
    private readonly pauseMs: number,
    private readonly onChange: (s: NoteSnapshot) => void,
  ) {}

  get snapshot(): NoteSnapshot {
    return this.snap;
  }

  get pending(): boolean {
    return this.local !== null || this.busy;
  }

  private emit(next: Partial<NoteSnapshot>) {
    this.snap = { ...this.snap, ...next };
    if (!this.stopped) this.onChange(this.snap);
  }

  /// The first read, and every poll: takes the file's text when it changed and nothing local waits.
  async poll(): Promise<void> {
    if (this.stopped || this.pending) return;
    this.busy = true;
    const r = await readWorkspaceFile(this.deps.read, this.path);
    this.busy = false;
    if (this.stopped || this.local !== null) return;
    if (r.kind === 'failed') {
      if (this.snap.error !== r.error) this.emit({ error: r.error });
      return;
    }
    const text = r.kind === 'text' ? r.text : '';
    const base = r.kind === 'text' ? r.text : null;
    if (this.snap.text !== null && base === this.base && this.snap.error === null) return;
    this.base = base;
    this.emit({ text, loads: this.snap.loads + 1, error: null });
  }

  /// An edit of the whole text (or a reader of it, asked when the pause runs out): saved then.
  edit(text: string | (() => string)): void {
    if (this.stopped || this.snap.error !== null || this.snap.text === null) return;
    this.local = text;
    this.edits += 1;
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      void this.save();
    }, this.pauseMs);
  }

  /// Writes the waiting text now (a chosen history version, or the page going away).
  async save(): Promise<void> {
    if (this.timer !== null) {
      this.deps.clearTimer(this.timer);
      this.timer = null;
    }
    if (this.local === null) return;
    if (this.busy) {
      // A read or a save is under way; try again right after it.
      this.timer = this.deps.setTimer(() => {
        this.timer = null;
        void this.save();
      }, 50);
      return;
    }
    const local = this.local;
    const edits = this.edits;
    this.busy = true;
    try {
      const disk = await readWorkspaceFile(this.deps.read, this.path);
      if (disk.kind === 'failed') {
        // Never written over: the editor keeps its text and says why.
        this.local = null;
        this.emit({ error: disk.error });
        return;
      }
      const text = typeof local === 'function' ? local() : local;
      const diskText = disk.kind === 'text' ? disk.text : null;
      if (diskText !== null && diskText !== this.base && diskText !== text) await recordHistory(this.deps, this.folder, this.pageId, diskText);
      try {
        await this.deps.write(this.path, text);
        this.base = text;
      } catch (err) {
        console.warn('[note] write failed', err);
      }
      if (this.edits === edits) this.local = null;
      await recordHistory(this.deps, this.folder, this.pageId, text);
    } finally {
      this.busy = false;
    }
    // An edit made while this save was under way waits for its own pause.
    if (this.local !== null && this.timer === null && !this.stopped) this.edit(this.local);
  }

  /// Replaces the editor's text with a version and saves it at once.
  async restoreNow(text: string): Promise<void> {
    if (this.snap.error !== null) return;
    this.local = text;
    this.edits += 1;
    await this.save();
    this.emit({ text, loads: this.snap.loads + 1 });
  }

  /// The page goes away: a waiting text is still written.
  stop(): void {
    const waiting = this.local !== null;
    if (waiting) void this.save();
    this.stopped = true;
  }
}
