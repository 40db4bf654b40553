// A diagnostic log of the copy path, mirrored to a file in the temporary folder.
//
// Only the most recent lines are kept, and file writes are coalesced: a burst of lines becomes
// one write of the whole ring. Keeping every line and rewriting the file per line grows without
// bound and soon passes the file writer's 4 MiB limit, after which nothing is written at all.

export const COPY_DEBUG_PATH = '/tmp/korvane-copy-debug.log';
export const MAX_LINES = 1000;
export const MAX_LINE_CHARS = 2000;
export const FLUSH_DELAY_MS = 250;

export interface LogDeps {
  write: (path: string, contents: string) => Promise<void>;
  schedule: (fn: () => void, ms: number) => void;
  now: () => Date;
  console: Pick<Console, 'log' | 'error'>;
}

export class CopyDebugLog {
  private readonly lines: string[] = [];
  private flushScheduled = false;
  private writing = false;
  private wantAnother = false;

  constructor(private readonly deps: LogDeps) {}

  log(text: string): void {
    const line = `${this.deps.now().toISOString()} ${text}`.slice(0, MAX_LINE_CHARS);
    this.lines.push(line);
    if (this.lines.length > MAX_LINES) this.lines.splice(0, this.lines.length - MAX_LINES);
    this.deps.console.log('[copy-debug]', text);
    if (!this.flushScheduled) {
      this.flushScheduled = true;
      this.deps.schedule(() => {
        this.flushScheduled = false;
        void this.flush();
      }, FLUSH_DELAY_MS);
    }
  }

  snapshot(): readonly string[] {
    return this.lines;
  }

  private async flush(): Promise<void> {
    if (this.writing) {
      this.wantAnother = true;
      return;
    }
    this.writing = true;
    try {
      await this.deps.write(COPY_DEBUG_PATH, `${this.lines.join('\n')}\n`);
    } catch (e) {
      // The next line tries again with the whole ring.
      this.deps.console.error('[copy-debug] flush failed', e);
    } finally {
      this.writing = false;
    }
    if (this.wantAnother) {
      this.wantAnother = false;
      await this.flush();
    }
  }
}

/// How an element appears in the log: tag, then its first two classes.
export function describeTarget(t: unknown): string {
  if (typeof Element !== 'undefined' && t instanceof Element) {
    const classes = [...t.classList].slice(0, 2);
    return t.tagName.toLowerCase() + (classes.length ? `.${classes.join('.')}` : '');
  }
  return String(t);
}
