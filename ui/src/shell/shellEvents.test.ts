import { describe, expect, it, vi } from 'vitest';
import type { StatusEvent } from '../ipc';
import { createSessionStore } from '../store';
import { pluginIdOfPath } from '../plugins/catalog';
import { createCloseHandler, devPreviewOf, onStatusEvent } from './shellEvents';
import { sessionRecord as rec } from '../common/sessionFixture';

const ev = (id: string, status: StatusEvent['status'], extra: Partial<StatusEvent> = {}): StatusEvent => ({
  id,
  status,
  exitCode: null,
  approvalTool: null,
  inputOrigin: null,
  usesCic: null,
  cicTabId: null,
  lastCicAtMs: null,
  tokens: null,
  contextPct: null,
  ...extra,
});

describe('status events', () => {
  it('store the status, then notify from the status before, throttled per session', () => {
    const store = createSessionStore();
    store.getState().add(rec('a'));
    const notify = vi.fn();
    const state = { windowFocused: true, lastBackground: new Map<string, number>() };
    const isPlugin = (cwd: string) => pluginIdOfPath(cwd) !== null;
    const T = 1_700_000_000_000;
    onStatusEvent(store, ev('a', 'awaiting-input'), state, T, isPlugin, notify);
    expect(store.getState().sessions[0]?.status).toBe('awaiting-input');
    expect(notify).not.toHaveBeenCalled();
    state.windowFocused = false;
    onStatusEvent(store, ev('a', 'running'), state, T, isPlugin, notify);
    onStatusEvent(store, ev('a', 'awaiting-input'), state, T + 1, isPlugin, notify);
    onStatusEvent(store, ev('a', 'running'), state, T + 2, isPlugin, notify);
    onStatusEvent(store, ev('a', 'awaiting-input'), state, T + 20_000, isPlugin, notify);
    expect(notify.mock.calls.map((c) => c[0].title)).toEqual(['a — 指示待ち']);
    onStatusEvent(store, ev('a', 'running'), state, T + 31_000, isPlugin, notify);
    onStatusEvent(store, ev('a', 'awaiting-approval', { inputOrigin: 'agent' }), state, T + 31_001, isPlugin, notify);
    expect(notify.mock.calls.map((c) => c[0].title)).toEqual(['a — 指示待ち', 'a — 権限移譲', 'a — 親判断待ち']);
    onStatusEvent(store, ev('unknown', 'awaiting-approval'), state, T, isPlugin, notify);
    expect(notify).toHaveBeenCalledTimes(3);
  });

  it('keep the status of a session the store does not list yet, for when it does', () => {
    const store = createSessionStore();
    const notify = vi.fn();
    const state = { windowFocused: false, lastBackground: new Map<string, number>() };
    onStatusEvent(store, ev('late', 'awaiting-input'), state, 1_700_000_000_000, () => false, notify);
    store.getState().add(rec('late', { status: 'starting' }));
    expect(store.getState().sessions[0]?.status).toBe('awaiting-input');
    expect(notify).not.toHaveBeenCalled();
  });
});

describe('close requests', () => {
  it('close the focused session, else main, and the window only when none is left', async () => {
    const store = createSessionStore();
    store.getState().add(rec('a'));
    store.getState().add(rec('b'));
    store.getState().setFocused('a');
    const closed: string[] = [];
    const close = async (id: string) => {
      closed.push(id);
      store.getState().remove(id);
    };
    const destroy = vi.fn(async () => undefined);
    const onCloseRequested = createCloseHandler(store, close, destroy);
    await onCloseRequested();
    expect(closed).toEqual(['a']);
    store.getState().setFocused(null);
    await onCloseRequested();
    expect(closed).toEqual(['a', 'b']);
    expect(destroy).not.toHaveBeenCalled();
    await onCloseRequested();
    expect(destroy).toHaveBeenCalledTimes(1);
  });

  /// A back end that answers each kill only when the test says so.
  function slowBackEnd(ids: string[], pinned: string[] = []) {
    const store = createSessionStore();
    for (const id of ids) store.getState().add(rec(id));
    for (const id of pinned) store.getState().pin(id);
    const kills: string[] = [];
    const answers = new Map<string, (ok: boolean) => void>();
    const close = (id: string) =>
      new Promise<void>((resolve, reject) => {
        if (answers.has(id)) return reject(new Error('session not found'));
        kills.push(id);
        answers.set(id, (ok) => {
          answers.delete(id);
          if (!ok) return reject(new Error('kill failed'));
          store.getState().remove(id);
          resolve();
        });
      });
    const answer = async (id: string, ok = true) => {
      answers.get(id)?.(ok);
      await new Promise((r) => setTimeout(r, 0));
    };
    const destroy = vi.fn(async () => undefined);
    return { store, kills, answer, destroy, onCloseRequested: createCloseHandler(store, close, destroy) };
  }

  it.each([
    // sessions (the last one added is main), pinned, focused, the kills that two quick requests send
    [['a', 'b', 'c'], [], 'b', ['b', 'c']],
    [['a', 'b', 'c'], [], 'c', ['c', 'a']],
    [['a', 'b', 'c'], ['a'], 'a', ['a', 'c']],
    [['a', 'b', 'c'], ['b', 'c'], 'b', ['b', 'a']],
    [['a', 'b'], ['a', 'b'], 'b', ['b', 'a']],
  ])('a request while a close is on its way takes the next session: %j pinned %j focus %s', async (ids, pinned, focused, expected) => {
    const h = slowBackEnd(ids, pinned);
    h.store.getState().setFocused(focused);
    const first = h.onCloseRequested();
    const second = h.onCloseRequested();
    expect(h.kills).toEqual(expected);
    for (const id of expected) await h.answer(id);
    await Promise.all([first, second]);
    expect(h.store.getState().sessions.map((r) => r.id)).toEqual(ids.filter((id) => !expected.includes(id)));
  });

  it('a request that finds every session closing waits for them, then acts on what is left', async () => {
    const h = slowBackEnd(['a', 'b']);
    const requests = [h.onCloseRequested(), h.onCloseRequested(), h.onCloseRequested()];
    const second = requests[1]!.then(
      () => 'closed',
      (e: Error) => e.message,
    );
    expect(h.kills).toEqual(['b', 'a']);
    await h.answer('b');
    expect(h.destroy).not.toHaveBeenCalled();
    // a's kill fails: the waiting request finds a still there and closes it again.
    await h.answer('a', false);
    expect(await second).toBe('kill failed');
    expect(h.kills).toEqual(['b', 'a', 'a']);
    expect(h.destroy).not.toHaveBeenCalled();
    await h.answer('a');
    await Promise.all([requests[0], requests[2]]);
    expect(h.store.getState().sessions).toEqual([]);
    expect(h.destroy).not.toHaveBeenCalled();
    await h.onCloseRequested();
    expect(h.destroy).toHaveBeenCalledTimes(1);
  });
});

describe('dev preview requests', () => {
  it.each([
    ['split-right', 'split-right'],
    ['drawer', 'drawer'],
    ['fullscreen', 'floating'],
    [undefined, 'floating'],
  ])('%s opens %s', (given, layout) => {
    expect(devPreviewOf('http://x', given)).toEqual({ url: 'http://x', layout });
  });
});
