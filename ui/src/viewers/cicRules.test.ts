// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createSessionStore, type SessionRecord } from '../store';
import { CIC_VISIBLE_MS, cicShown, followMainTab, onCicEvent } from './cicRules';
import { sessionRecord as rec } from '../common/sessionFixture';

const T = 1_700_000_000_000;

describe('Chrome preview rules', () => {
  it('shows while Chrome was used in the last 180 s, or without a time', () => {
    const cases: [Partial<SessionRecord>, boolean, number, boolean][] = [
      [{ usesCic: true, lastCicAtMs: null }, false, T, true],
      [{ usesCic: true, lastCicAtMs: T }, false, T + CIC_VISIBLE_MS - 1, true],
      [{ usesCic: true, lastCicAtMs: T }, false, T + CIC_VISIBLE_MS, false],
      [{ usesCic: true, lastCicAtMs: T }, true, T, false],
      [{ usesCic: false, lastCicAtMs: T }, false, T, false],
    ];
    for (const [s, hidden, now, want] of cases) expect(cicShown(rec('a', s), hidden, now)).toBe(want);
  });

  it('reveals after a pause of more than 5 s and reads the tab at most once a second', async () => {
    const store = createSessionStore();
    store.getState().add(rec('a'));
    const activeTab = vi.fn(async () => ({ windowTitle: 'W', tabIndex: 2, tabTitle: 't', tabUrl: 'https://x.test/' }));
    const step = (t: number, previous: number | null) => onCicEvent(store, { id: 'a', usesCic: true, lastCicAtMs: t }, previous, activeTab);

    store.getState().closeCicPreview('a');
    step(T + 5000, T);
    expect(store.getState().cicHidden.a).toBe(true);
    step(T + 5001, T);
    expect(store.getState().cicHidden.a).toBeUndefined();
    expect(activeTab).toHaveBeenCalledTimes(2);
    step(T + 999, T);
    expect(activeTab).toHaveBeenCalledTimes(2);
    step(T, null);
    expect(activeTab).toHaveBeenCalledTimes(3);
    await Promise.resolve();
    expect(store.getState().chromeTabBindings.a).toEqual({ windowTitle: 'W', tabUrl: 'https://x.test/' });
    onCicEvent(store, { id: 'a', usesCic: true, lastCicAtMs: 0 }, null, activeTab);
    onCicEvent(store, { id: 'a', usesCic: false, lastCicAtMs: T }, null, activeTab);
    expect(activeTab).toHaveBeenCalledTimes(3);
  });

  it('brings back the tab of a session that becomes main', () => {
    const store = createSessionStore();
    store.getState().add(rec('a'));
    store.getState().add(rec('b'));
    store.getState().setMain('a');
    store.getState().setChromeTabBinding('b', { windowTitle: 'W', tabUrl: 'https://b.test/' });
    const activate = vi.fn(async () => undefined);
    const off = followMainTab(store, activate);
    store.getState().setMain('b');
    store.getState().setMain('a');
    expect(activate).toHaveBeenCalledTimes(1);
    expect(activate).toHaveBeenCalledWith('W', 'https://b.test/');
    off();
  });
});
