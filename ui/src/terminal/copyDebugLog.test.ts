import { describe, expect, it } from 'vitest';
import { COPY_DEBUG_PATH, CopyDebugLog, FLUSH_DELAY_MS, MAX_LINES, describeTarget } from './copyDebugLog';

function harness(failFirst = false) {
  const writes: string[] = [];
  const timers: Array<() => void> = [];
  let release: (() => void) | null = null;
  let calls = 0;
  const errors: unknown[] = [];
  const log = new CopyDebugLog({
    write: (path, contents) => {
      expect(path).toBe(COPY_DEBUG_PATH);
      calls++;
      if (failFirst && calls === 1) return Promise.reject(new Error('disk full'));
      writes.push(contents);
      return new Promise<void>((r) => (release = r));
    },
    schedule: (fn, ms) => {
      expect(ms).toBe(FLUSH_DELAY_MS);
      timers.push(fn);
    },
    now: () => new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)),
    console: { log: () => undefined, error: (...a: unknown[]) => errors.push(a) },
  });
  const runTimers = () => timers.splice(0).forEach((f) => f());
  const finishWrite = async () => {
    release?.();
    release = null;
    await new Promise((r) => setTimeout(r, 0));
  };
  return { log, writes, runTimers, finishWrite, errors };
}

describe('copy-debug log', () => {
  it('coalesces a burst into one write of the whole ring', async () => {
    const h = harness();
    for (let i = 0; i < 50; i++) h.log.log(`line ${i}`);
    h.runTimers();
    expect(h.writes).toHaveLength(1);
    expect(h.writes[0]!.split('\n')).toHaveLength(51);
    expect(h.writes[0]!.startsWith('2026-01-02T03:04:05.006Z line 0\n')).toBe(true);
    expect(h.writes[0]!.endsWith('line 49\n')).toBe(true);
  });

  it('keeps only the most recent lines', () => {
    const h = harness();
    for (let i = 0; i < MAX_LINES + 250; i++) h.log.log(`n${i}`);
    const kept = h.log.snapshot();
    expect(kept).toHaveLength(MAX_LINES);
    expect(kept[0]!.endsWith(' n250')).toBe(true);
    // A single huge line cannot blow the file past the writer's limit either.
    h.log.log('x'.repeat(100_000));
    expect(h.log.snapshot().at(-1)!.length).toBeLessThanOrEqual(2000);
  });

  it('writes once more after a write that was running, and retries after a failure', async () => {
    const h = harness();
    h.log.log('a');
    h.runTimers();
    h.log.log('b');
    h.runTimers(); // finds the first write running
    h.log.log('c');
    h.runTimers();
    expect(h.writes).toHaveLength(1);
    await h.finishWrite();
    expect(h.writes).toHaveLength(2);
    expect(
      h.writes[1]!.trim()
        .split('\n')
        .map((l) => l.split(' ')[1]),
    ).toEqual(['a', 'b', 'c']);

    const f = harness(true);
    f.log.log('first');
    f.runTimers();
    await new Promise((r) => setTimeout(r, 0));
    expect(f.errors).toHaveLength(1);
    f.log.log('second');
    f.runTimers();
    expect(f.writes[0]).toContain('first');
  });

  it('describes elements by tag and first two classes', () => {
    const el = document.createElement('TEXTAREA');
    el.className = 'xterm-helper-textarea one two';
    expect(describeTarget(el)).toBe('textarea.xterm-helper-textarea.one');
    expect(describeTarget(document.createElement('div'))).toBe('div');
    expect(describeTarget(null)).toBe('null');
  });
});
