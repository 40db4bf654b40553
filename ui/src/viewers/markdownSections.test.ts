import { describe, expect, it, vi } from 'vitest';
import { MARGIN_PX, estimatedHeight, nearSections, splitSections } from './markdownSections';

describe('sections of a large document', () => {
  it('cuts at headings outside fenced code and shares reference definitions', () => {
    const doc = ['intro', '# A', 'see [x][r]', '```', '# not a heading', '```', '## B', '~~~~', '# still code', '~~~', '~~~~', '### C', '[r]: https://e.x/'].join('\n');
    const shared = '\n\n[r]: https://e.x/\n';
    expect(splitSections(doc)).toEqual([
      'intro' + shared,
      ['# A', 'see [x][r]', '```', '# not a heading', '```'].join('\n') + shared,
      ['## B', '~~~~', '# still code', '~~~', '~~~~'].join('\n') + shared,
      ['### C', '[r]: https://e.x/'].join('\n') + shared,
    ]);
  });

  it('keeps a document without headings whole', () => {
    expect(splitSections('a\nb')).toEqual(['a\nb']);
  });
});

describe('sections near the visible part', () => {
  type Entry = { target: Element; isIntersecting: boolean; boundingClientRect: { height: number } };
  let fire: (entries: Entry[]) => void = () => undefined;
  let margin = '';
  class FakeObserver {
    constructor(cb: (e: Entry[]) => void, opts: { rootMargin: string }) {
      fire = cb;
      margin = opts.rootMargin;
    }
    observe() {}
    unobserve() {}
    disconnect() {}
  }
  const box = (top: number, height: number) => ({ top, height, bottom: top + height }) as DOMRect;

  it('lays a block out near the view, keeps its measured height when it leaves, and holds the reading place', () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver);
    const scroller = document.createElement('div');
    scroller.getBoundingClientRect = () => box(100, 500);
    const near = nearSections(scroller)!;
    expect(margin).toBe(`${MARGIN_PX}px 0px`);
    expect(scroller.style.overflowAnchor).toBe('none');
    const el = document.createElement('div');
    const seen: boolean[] = [];
    let text = 'a\nb';
    near.watch(el, (n) => seen.push(n), () => text);
    expect(near.height(el, text)).toBe(estimatedHeight(text));

    fire([{ target: el, isIntersecting: true, boundingClientRect: { height: 63 } }]);
    el.appendChild(document.createElement('p'));
    fire([{ target: el, isIntersecting: false, boundingClientRect: { height: 240 } }]);
    expect(seen).toEqual([true, false]);
    expect(near.height(el, text)).toBe(240);
    // A changed text is measured anew.
    text = 'a\nb\nc';
    expect(near.height(el, text)).toBe(estimatedHeight(text));

    // Laid out above the visible part: the box scrolls by the growth; inside it, it does not.
    el.getBoundingClientRect = () => box(-400, 300);
    near.settled(el, 100);
    expect(scroller.scrollTop).toBe(200);
    el.getBoundingClientRect = () => box(300, 300);
    near.settled(el, 100);
    expect(scroller.scrollTop).toBe(200);

    near.disconnect();
    expect(scroller.style.overflowAnchor).toBe('');
    vi.unstubAllGlobals();
  });
});
