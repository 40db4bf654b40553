import { describe, expect, it, vi } from 'vitest';
import type { StatusEvent } from '../ipc';
import { createSessionStore, type SessionRecord } from '../store';
import { pluginIdOfPath } from '../plugins/catalog';
import { devPreviewOf, onCloseRequested, onStatusEvent } from './shellEvents';

function rec(id: string, extra: Partial<SessionRecord> = {}): SessionRecord {
  return {
    id, label: id, cwd: `/w/${id}`, status: 'running', createdAt: 0, exitCode: null, usesCic: null, cicTabId: null,
    lastCicAtMs: null, tokens: null, contextPct: null, parentId: null, agentKind: 'claude', spawnedBy: null, inputOrigin: null, ...extra,
  };
}

const ev = (id: string, status: StatusEvent['status'], extra: Partial<StatusEvent> = {}): StatusEvent => ({
  id, status, exitCode: null, approvalTool: null, inputOrigin: null, usesCic: null, cicTabId: null, lastCicAtMs: null, tokens: null, contextPct: null, ...extra,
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
    await onCloseRequested(store, close, destroy);
    expect(closed).toEqual(['a']);
    store.getState().setFocused(null);
    await onCloseRequested(store, close, destroy);
    expect(closed).toEqual(['a', 'b']);
    expect(destroy).not.toHaveBeenCalled();
    await onCloseRequested(store, close, destroy);
    expect(destroy).toHaveBeenCalledTimes(1);
  });
});

describe('dev preview requests', () => {
  it.each([['split-right', 'split-right'], ['drawer', 'drawer'], ['fullscreen', 'floating'], [undefined, 'floating']])('%s opens %s', (given, layout) => {
    expect(devPreviewOf('http://x', given)).toEqual({ url: 'http://x', layout });
  });
});
