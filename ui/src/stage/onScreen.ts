// Whether a thumbnail is on the screen. The rail shows five or so of two dozen thumbnails at a
// time; the clock's reading of those scrolled out of sight (their terminals' last lines, their
// progress files) redrew elements nobody saw, 18 of 23 each tick with the window at 1280x800.
// One observer watches every thumbnail: WebKit works out each watched element's place on every
// frame, so one per element costs no less and needs more of everything else.

type Watch = (onScreen: boolean) => void;

const watchers = new Map<Element, Watch>();
let observer: IntersectionObserver | null = null;

/// Calls `watch` whenever `el` comes onto the screen or leaves it (first as soon as that is known);
/// answers the function that stops watching. Where the page cannot tell, `el` counts as on the
/// screen and `watch` is never called.
export function watchOnScreen(el: Element, watch: Watch): () => void {
  if (typeof IntersectionObserver === 'undefined') return () => undefined;
  observer ??= new IntersectionObserver((entries) => {
    for (const e of entries) watchers.get(e.target)?.(e.isIntersecting);
  });
  watchers.set(el, watch);
  observer.observe(el);
  return () => {
    watchers.delete(el);
    observer?.unobserve(el);
  };
}
