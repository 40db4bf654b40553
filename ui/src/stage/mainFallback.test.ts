// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createSessionStore } from '../store';
import { applyMainFallback } from './mainFallback';
import { sessionRecord as rec } from '../common/sessionFixture';

describe('main session rules with the fallback', () => {
  it('closing main while the only other session is pinned hands main to it and unpins it', () => {
    const store = createSessionStore(() => 1);
    store.getState().add(rec('a'));
    store.getState().add(rec('b'));
    store.getState().pin('a');
    store.getState().remove('b');
    expect(store.getState().mainId).toBeNull();
    expect(applyMainFallback(store)).toBe(true);
    expect([store.getState().mainId, store.getState().pinnedIds]).toEqual(['a', []]);
  });

  it('pinning the only session leaves it main and unpinned', () => {
    const store = createSessionStore(() => 1);
    store.getState().add(rec('a'));
    store.getState().pin('a');
    applyMainFallback(store);
    expect([store.getState().mainId, store.getState().pinnedIds]).toEqual(['a', []]);
  });

  it('a shell pane never becomes main; a valid main stays', () => {
    const store = createSessionStore(() => 1);
    store.getState().add(rec('sh', { parentId: 'x' }));
    store.setState({ mainId: 'sh' });
    expect(applyMainFallback(store)).toBe(false);
    expect(store.getState().mainId).toBe('sh');
    store.getState().add(rec('a'));
    store.setState({ mainId: 'sh' });
    applyMainFallback(store);
    expect(store.getState().mainId).toBe('a');
    expect(applyMainFallback(store)).toBe(false);
  });
});
