// One open note page and its file. The agent writes the same files, so the page re-reads the file
// while the user has nothing waiting to be saved and takes the agent's text; when the user's
// text is saved over a file that changed on disk since it was last read or written, the disk
// version goes into the history first, so neither side's text is lost. A file that exists but
// cannot be read is never written over.
import type { NoteEdit, NoteSaved } from '../../ipc';
import { readWorkspaceFile } from '../workspaceFiles';
import { historyPath, recordHistory, type NoteFs } from './noteModel';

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
  /// The back end's digest of the file's text (null: it has none, the file is read instead).
  digest?(path: string): Promise<string | null>;
  /// The back end's save of a note and its history (null: it has none, the file is written here).
  saveNote?(args: { path: string; history: string | null; expect: string | null; edits?: NoteEdit[]; contents?: string }): Promise<NoteSaved | null>;
}

/// The editor's text waiting to be saved, read only when the save runs.
export interface NoteDraft {
  text(): string;
  /// The changes since the version last marked saved, as byte ranges of that version, with the
  /// call that marks the version they lead to as saved. Taken with `text()` in one go, both
  /// describe the same version.
  changes?(): { edits: NoteEdit[]; saved(): void };
}

type Local = string | (() => string) | NoteDraft;

const textOf = (local: Local) => (typeof local === 'string' ? local : typeof local === 'function' ? local() : local.text());

export class NoteSync {
  private base: string | null = null; // the file's text as last read or written (null: no file)
  // Set once a save sent only the changed ranges: `base` is then not the file's text, which is
  // known by its digest alone.
  private baseByDigest = false;
  private known: string | null = null; // the back end's digest of the file as last read or written
  private local: Local | null = null; // the editor's text waiting to be saved, or its reader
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
    let digest: string | null = null;
    let r;
    try {
      // An unchanged file is told by its digest: a long note is not read into the page (and
      // decoded there) every poll.
      digest = (await this.deps.digest?.(this.path).catch(() => null)) ?? null;
      if (digest !== null && digest === this.known && this.snap.text !== null && this.snap.error === null) return;
      r = await readWorkspaceFile(this.deps.read, this.path);
    } finally {
      this.busy = false;
    }
    if (this.stopped || this.local !== null) return;
    if (r.kind === 'failed') {
      if (this.snap.error !== r.error) this.emit({ error: r.error });
      return;
    }
    const text = r.kind === 'text' ? r.text : '';
    const base = r.kind === 'text' ? r.text : null;
    // Taken before the read: a write in between makes the next poll read again.
    this.known = r.kind === 'text' ? digest : null;
    if (this.snap.text !== null && !this.baseByDigest && base === this.base && this.snap.error === null) return;
    this.base = base;
    this.baseByDigest = false;
    this.emit({ text, loads: this.snap.loads + 1, error: null });
  }

  /// An edit of the whole text (or a reader of it, asked when the pause runs out): saved then.
  edit(text: Local): void {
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
      if (await this.saveInBackEnd(local)) {
        if (this.edits === edits || this.snap.error !== null) this.local = null;
      } else if (!(await this.saveHere(local, edits))) {
        return;
      }
    } finally {
      this.busy = false;
    }
    // An edit made while this save was under way waits for its own pause.
    if (this.local !== null && this.timer === null && !this.stopped) this.edit(this.local);
  }

  /// The save through the file commands: false when the file cannot be read (nothing written).
  private async saveHere(local: Local, edits: number): Promise<boolean> {
    const disk = await readWorkspaceFile(this.deps.read, this.path);
    if (disk.kind === 'failed') {
      // Never written over: the editor keeps its text and says why.
      this.local = null;
      this.emit({ error: disk.error });
      return false;
    }
    const text = textOf(local);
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
    return true;
  }

  /// The save through the back end: the ranges the editor changed since the last save when the
  /// file is still that version, else the whole text (the back end then keeps the file's own
  /// text in the history first, as the save here does). False when there is no such back end.
  private async saveInBackEnd(local: Local): Promise<boolean> {
    const save = this.deps.saveNote;
    if (!save) return false;
    const history = historyPath(this.folder, this.pageId);
    const draft = typeof local === 'object' ? local : null;
    let r: NoteSaved | null = null;
    try {
      const change = this.known !== null ? (draft?.changes?.() ?? null) : null;
      if (change) {
        if (!change.edits.length) return true;
        r = await save({ path: this.path, history, expect: this.known, edits: change.edits });
        if (r === null) return false;
        if ('digest' in r) change.saved();
      }
      if (r === null || 'changed' in r) {
        // Read together, so that what is marked saved is the text written.
        const whole = draft?.changes?.() ?? null;
        const text = textOf(local);
        r = await save({ path: this.path, history, expect: this.known, contents: text });
        if (r === null) return false;
        if ('digest' in r) {
          whole?.saved();
          this.base = text;
          this.baseByDigest = false;
        }
      } else {
        this.baseByDigest = true;
      }
    } catch (err) {
      console.warn('[note] write failed', err);
      return true;
    }
    if ('unreadable' in r) {
      // Never written over: the editor keeps its text and says why.
      this.emit({ error: r.unreadable });
    } else if ('digest' in r) {
      this.known = r.digest;
      if (r.history) console.warn('[note]', r.history);
    }
    return true;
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
