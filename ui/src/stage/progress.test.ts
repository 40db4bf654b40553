// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { RING_CIRCUMFERENCE, hasContent, parseProgressStatus, progressView, readProgressStatus, ringGeometry, summaryText } from './progress';

describe('progress status file', () => {
  it('reads only whole objects with a progress in 0…1; anything else is no status', () => {
    const cases: Array<[string, string, unknown]> = [
      [
        'the example of the instructions',
        '{"activity":"テストを修正中","phase":"testing","progress":0.7,"result":null,"updated_at":"2026-06-04T16:40:00Z"}',
        { activity: 'テストを修正中', phase: 'testing', progress: 0.7 },
      ],
      ['half-written', '{"activity":"テストを', null],
      ['empty file', '', null],
      ['not an object', '[1,2]', null],
      ['a bare number', '0.5', null],
      ['null', 'null', null],
      ['progress above 1', '{"progress":1.5,"activity":"x"}', null],
      ['negative progress', '{"progress":-0.1}', null],
      ['progress beyond the double range', '{"progress":1e400}', null],
      ['progress as text', '{"progress":"70%"}', null],
      ['wrong types of text members are ignored', '{"task":5,"activity":["a"],"phase":"done"}', { phase: 'done' }],
      ['ends of the range', '{"progress":0}', { progress: 0 }],
    ];
    for (const [name, text, want] of cases) expect(parseProgressStatus(text), name).toEqual(want);
  });

  it('has content with any text member or a numeric progress', () => {
    expect(hasContent({})).toBe(false);
    expect(hasContent(null)).toBe(false);
    expect(hasContent({ progress: 0 })).toBe(true);
    expect(hasContent({ blocker: 'x' })).toBe(true);
    expect(hasContent({ task: '' })).toBe(false);
  });

  it("reads the session's own file, and the folder's common one only for a session alone there", async () => {
    const files: Record<string, string> = {
      '/a/.korvane/status-s1.json': '{"phase":"planning"}',
      '/a/.korvane/status.json': '{"phase":"implementing"}',
      '/b/.korvane/status.json': '{"phase":"testing"}',
      '/c/.korvane/status-s3.json': '{oops',
      '/c/.korvane/status.json': '{"phase":"done"}',
    };
    const asked: string[][] = [];
    const read = async (paths: string[]) => {
      asked.push(paths);
      return paths.map((p) => files[p] ?? null);
    };
    expect(await readProgressStatus('s1', '/a/', false, read)).toEqual({ phase: 'planning' });
    expect(await readProgressStatus('s2', '/b', true, read)).toEqual({ phase: 'testing' });
    // Two sessions share the folder and neither keeps its own file: neither reads status.json.
    expect(await readProgressStatus('s2', '/b', false, read)).toBeNull();
    expect(await readProgressStatus('s3', '/c', true, read)).toEqual({ phase: 'done' });
    expect(await readProgressStatus('s9', '/none', true, read)).toBeNull();
    // Both of a session's files in one read.
    expect(asked[1]).toEqual(['/b/.korvane/status-s2.json', '/b/.korvane/status.json']);
    expect(asked[2]).toEqual(['/b/.korvane/status-s2.json']);
    // A read that fails as a whole reads as none.
    expect(await readProgressStatus('s1', '/a', true, () => Promise.reject(new Error('gone')))).toBeNull();
  });
});

describe('progress view', () => {
  const file = { phase: 'testing', progress: 0.7, activity: 'テストを修正中' };
  it('chooses done, stop or busy from the phase and the status', () => {
    expect(progressView(file, { status: 'running', inputOrigin: null })).toEqual({
      kind: 'busy',
      ring: 0.7,
      tone: 'var(--c-teal-500, #36a3b8)',
      task: undefined,
      chip: '検証中',
      blocked: false,
      activity: 'テストを修正中',
      blocker: undefined,
    });
    expect(progressView(file, { status: 'awaiting-approval', inputOrigin: 'human' })).toMatchObject({
      kind: 'stop',
      icon: '❗',
      label: '直接指示の承認待ち',
      activity: 'テストを修正中',
    });
    expect(progressView(file, { status: 'awaiting-approval', inputOrigin: 'agent' })).toMatchObject({ label: '親へ権限移譲' });
    expect(progressView(file, { status: 'awaiting-input', inputOrigin: null })).toMatchObject({ icon: '⏸', label: '指示待ち', tone: '#e0a23a' });
    expect(progressView(file, { status: 'error', inputOrigin: null })).toMatchObject({ icon: '⚠', label: 'エラーで停止', tone: '#e0524d' });
    expect(progressView({}, { status: 'exited', inputOrigin: null })).toMatchObject({ icon: '■', label: '終了', activity: '—' });
    expect(progressView({ phase: 'done', activity: 'a', result: 'r', task: 't' }, { status: 'running', inputOrigin: null })).toEqual({
      kind: 'done',
      task: 't',
      text: 'r',
    });
    expect(progressView({ phase: 'done' }, { status: 'exited', inputOrigin: null })).toEqual({ kind: 'done', task: undefined, text: '完了' });
    expect(progressView({ phase: 'blocked', blocker: '鍵がない' }, { status: 'starting', inputOrigin: null })).toMatchObject({
      ring: null,
      tone: '#e0a23a',
      chip: '要対応',
      blocked: true,
      activity: '作業中…',
      blocker: '鍵がない',
    });
    expect(progressView({ phase: 'reviewing' }, { status: 'running', inputOrigin: null })).toMatchObject({ chip: 'reviewing' });
    expect(progressView({ activity: 'x' }, { status: 'running', inputOrigin: null })).toMatchObject({ chip: null });
  });

  it('draws the ring from the top with the rounded percentage, or indeterminate', () => {
    expect(ringGeometry(0.7)).toMatchObject({ text: '70', indeterminate: false });
    expect(ringGeometry(0.7).offset).toBeCloseTo(RING_CIRCUMFERENCE * 0.3, 9);
    expect(ringGeometry(0.004).text).toBe('0');
    expect(ringGeometry(1).offset).toBe(0);
    expect(ringGeometry(3)).toMatchObject({ offset: 0, text: '100' });
    expect(ringGeometry(null)).toEqual({ offset: 0.7 * RING_CIRCUMFERENCE, text: null, indeterminate: true });
    expect(ringGeometry(Number.NaN).indeterminate).toBe(true);
  });

  it('summarises without a status by the last line or the status', () => {
    expect(summaryText(['a', 'b'], 'awaiting-input')).toBe('b');
    expect(summaryText([], 'running')).toBe('実行中…');
    expect(summaryText(['https://x'], 'error', 'Unable to connect')).toBe('Unable to connect');
    expect(summaryText(['https://x'], 'error', null)).toBe('https://x');
    expect(summaryText(['b'], 'exited', 'Unable to connect')).toBe('b');
    expect(summaryText([], 'starting')).toBe('実行中…');
    expect(summaryText([], 'exited')).toBe('出力待ち…');
  });
});
