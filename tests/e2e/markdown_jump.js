// The jump to the last heading both Markdown viewer benchmarks make (tests/e2e/viewers.bench.mjs
// in headless chromium, bench/viewer_window_bench.py in the real window): the body scrolled to its
// end, as End does, until the heading "Heading <last>" is laid out and stays in view. Resolves with
// the milliseconds to the frame after. One expression, a function of the body and that number.
(body, last) =>
  new Promise((resolve) => {
    const t1 = performance.now();
    body.scrollTop = body.scrollHeight;
    const seen = () => {
      const h = [...body.querySelectorAll('h2')].find((e) => e.textContent === `Heading ${last}`);
      const r = h?.getBoundingClientRect();
      const b = body.getBoundingClientRect();
      if (r && r.bottom > b.top && r.top < b.bottom) {
        requestAnimationFrame(() => resolve(performance.now() - t1));
      } else {
        body.scrollTop = body.scrollHeight;
        setTimeout(seen, 5);
      }
    };
    seen();
  })
