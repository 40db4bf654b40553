// The benchmarks' frame-gap probe: the time between one animation frame and the next, as the
// page itself sees it, while a benchmark loads the page.

/// Installs `window.__frameProbe` in the page. `__frameProbe.start()` counts from that moment;
/// the answered probe's `stop()` ends the count and answers every gap in milliseconds (the first
/// from the start to the first frame).
export function installFrameProbe(page) {
  return page.evaluate(() => {
    window.__frameProbe = {
      start() {
        const gaps = [];
        let last = performance.now();
        let running = true;
        const frame = (t) => {
          if (!running) return;
          gaps.push(t - last);
          last = t;
          requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
        return {
          stop() {
            running = false;
            return gaps;
          },
        };
      },
    };
  });
}

/// The gaps between the page's animation frames over `ms` milliseconds of the page's clock.
export async function frameGaps(page, ms) {
  await installFrameProbe(page);
  return page.evaluate(async (windowMs) => {
    const probe = window.__frameProbe.start();
    await new Promise((r) => setTimeout(r, windowMs));
    return probe.stop();
  }, ms);
}

/// The largest gap and how many frames took longer than `limitMs`.
export function gapSummary(gaps, limitMs) {
  return { max: gaps.length ? Math.max(...gaps) : NaN, over: gaps.filter((g) => g > limitMs).length, frames: gaps.length };
}
