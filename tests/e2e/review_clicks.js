// The clicks both review list benchmarks make in the page (tests/e2e/review_list.bench.mjs in
// headless chromium, bench/review_window_bench.py in the real window): 24 chip clicks and 24
// read marks, each from the click to the painted list. One expression, an async function.
async () => {
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const chip = (prefix) => [...document.querySelectorAll('.gmail-chip')].find((c) => c.textContent.startsWith(prefix));
  const filter = [];
  const mark = [];
  // The chips a plugin has (the Slack plugin has no summary or deletion labels).
  const order = ['対応必要', '全', '要約候補', '未読', '削除候補', '全'].filter((p) => chip(p));
  for (let k = 0; k < 24; k++) {
    const t0 = performance.now();
    chip(order[k % order.length]).click();
    await painted();
    filter.push(performance.now() - t0);
  }
  chip('全').click();
  await painted();
  for (let k = 0; k < 24; k++) {
    // The rows drawn, read in turn; past the last one the marks are taken back.
    const buttons = document.querySelectorAll('.riv-row .riv-read-btn');
    const button = buttons[k % buttons.length];
    if (!button) break;
    const t0 = performance.now();
    button.click();
    await painted();
    mark.push(performance.now() - t0);
  }
  return { filter, mark };
}
