/*
 * Keeps one child webview for previewing pages and checks the element picks that a page in it
 * reports. open creates the view, with picker_script() as its start-up script, or reuses the one
 * in State; the other commands act on that stored view and leave things alone when there is none.
 * set_picker switches the script on in the page, a click then posts one record and switches it off
 * again, and checked_pick limits and filters such a record. State::mu guards the slot and the pick
 * counter.
 */
#include "desktop/devview.hpp"

#include "desktop/browser.hpp"
#include "desktop/url.hpp"

namespace korvane::desktop::devview {

namespace {

constexpr std::string_view kLabel = "korvane-devview";

// The element picker. It runs once per document, before the page's own scripts, and reaches
// the application only through the preview's own message handler, which passes picks and
// nothing else.
constexpr std::string_view kPicker = R"JS((() => {
  if (window.__korvane_picker_installed === true) return;
  window.__korvane_picker_installed = true;
  const ACCENT = '#16768D';
  const outline = document.createElement('div');
  outline.style.cssText = 'position:fixed;pointer-events:none;z-index:2147483647;border:2px solid ' + ACCENT +
    ';background:rgba(22,118,141,0.18);display:none;transition:left 60ms ease,top 60ms ease,width 60ms ease,height 60ms ease;box-sizing:border-box;';
  const label = document.createElement('div');
  label.style.cssText = 'position:fixed;pointer-events:none;z-index:2147483647;background:' + ACCENT +
    ';color:#fff;font:600 11px/1.4 ui-sans-serif,system-ui,sans-serif;padding:2px 8px;border-radius:4px;display:none;' +
    'white-space:nowrap;max-width:60vw;overflow:hidden;text-overflow:ellipsis;';
  const attach = () => {
    const root = document.documentElement;
    if (!root) return;
    if (!outline.isConnected) root.appendChild(outline);
    if (!label.isConnected) root.appendChild(label);
  };
  attach();
  let on = false;
  window.__korvane_set_picker = (v) => {
    on = !!v;
    if (!on) {
      outline.style.display = 'none';
      label.style.display = 'none';
    }
  };
  const classText = (el) => {
    const c = el.className;
    if (typeof c === 'string') return c;
    if (c && typeof c.baseVal === 'string') return c.baseVal;
    return '';
  };
  const classList = (text) => text.split(/\s+/).filter(Boolean);
  const esc = (s) => (window.CSS && CSS.escape ? CSS.escape(s) : s);
  const describe = (el) => {
    let d = el.tagName.toLowerCase();
    if (el.id) d += '#' + el.id;
    const cls = classList(classText(el)).slice(0, 2);
    if (cls.length) d += '.' + cls.join('.');
    return d;
  };
  const selectorOf = (el) => {
    if (!(el instanceof Element)) return '';
    if (el.id) return '#' + esc(el.id);
    const parts = [];
    let cur = el;
    while (cur && cur.nodeType === 1 && cur.tagName !== 'HTML' && parts.length < 6) {
      let part = cur.tagName.toLowerCase();
      const text = classText(cur);
      if (text.trim()) part += '.' + classList(text).slice(0, 2).map(esc).join('.');
      const parent = cur.parentElement;
      if (parent) {
        const same = Array.from(parent.children).filter((x) => x.tagName === cur.tagName);
        if (same.length > 1) part += ':nth-of-type(' + (same.indexOf(cur) + 1) + ')';
      }
      parts.unshift(part);
      cur = cur.parentElement;
    }
    return parts.join(' > ');
  };
  const highlight = (el) => {
    if (!(el instanceof Element)) return;
    attach();
    const r = el.getBoundingClientRect();
    outline.style.left = r.left + 'px';
    outline.style.top = r.top + 'px';
    outline.style.width = r.width + 'px';
    outline.style.height = r.height + 'px';
    outline.style.display = 'block';
    label.textContent = describe(el);
    label.style.left = r.left + 'px';
    label.style.top = Math.max(0, r.top - 22) + 'px';
    label.style.display = 'block';
  };
  const recordOf = (el) => {
    const isEl = el instanceof Element;
    const attrs = {};
    if (isEl) for (const a of Array.from(el.attributes)) attrs[a.name] = a.value;
    return {
      selector: selectorOf(el),
      tag: isEl && el.tagName ? el.tagName.toLowerCase() : '',
      text: ((el && el.textContent) || '').trim().slice(0, 240),
      classes: isEl ? classText(el).trim() : '',
      attrs,
      url: String(location.href),
    };
  };
  const hover = (e) => { if (on) highlight(e.target); };
  document.addEventListener('mouseover', hover, true);
  document.addEventListener('mousemove', hover, true);
  document.addEventListener('click', (e) => {
    if (!on) return;
    e.preventDefault();
    e.stopPropagation();
    e.stopImmediatePropagation();
    const info = recordOf(e.target);
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvaneDevview;
    if (h) h.postMessage(JSON.stringify({ cmd: 'devview_picked', info }));
    window.__korvane_set_picker(false);
  }, true);
})();)JS";

// Accepts an address only if parse_address takes it with kSchemes; callers load the parsed result,
// not the text they were given.
Result<std::string> address(std::string_view url) {
  auto parsed = parse_address(url, kSchemes);
  if (!parsed) return fail("url: " + parsed.error());
  return parsed;
}

}  // namespace

State& state() {
  static State s;
  return s;
}

const std::string& picker_script() {
  static const std::string s(kPicker);
  return s;
}

// Creates the preview on first use and afterwards moves, navigates and shows the existing one. A
// missing main window, an address that does not parse or a failed add_child ends the call before
// anything is stored. Failures to place or size the view are returned; those to navigate or show
// it are dropped.
Result<void> open(State& st, Webviews& shell, std::string_view url, Bounds b) {
  const double w = browser::at_least_min(b.w), h = browser::at_least_min(b.h);
  std::shared_ptr<ChildWebview> view;
  {
    // The lock covers only the copy of the pointer, so mu is not held while the shell and the view
    // do their work. The copy keeps the view alive even if the slot changes meanwhile.
    std::lock_guard lock(st.mu);
    view = st.view;
  }
  if (!view) {
    if (!shell.has_main_window()) return fail("main window not found");
    auto parsed = address(url);
    if (!parsed) return std::unexpected(parsed.error());
    ChildOptions options;
    options.label = std::string(kLabel);
    options.url = *parsed;
    options.bounds = Bounds{b.x, b.y, w, h};
    options.init_script = picker_script();
    auto made = shell.add_child(std::move(options));
    if (!made) return fail("add_child: " + made.error());
    view = *made;
    std::lock_guard lock(st.mu);
    st.view = view;
  }
  if (auto r = view->set_position(b.x, b.y); !r) return r;
  if (auto r = view->set_size(w, h); !r) return r;
  // A reused preview with an address that does not parse keeps its page.
  if (auto parsed = address(url)) (void)view->navigate(*parsed);
  (void)view->show();
  return {};
}

// The address is checked first, so a bad one is an error even without a preview; a good one
// without a preview is a successful no-op.
Result<void> navigate(State& st, std::string_view url) {
  auto parsed = address(url);
  if (!parsed) return std::unexpected(parsed.error());
  std::lock_guard lock(st.mu);
  if (!st.view) return {};
  return st.view->navigate(*parsed);
}

Result<void> set_bounds(State& st, Bounds b) {
  std::lock_guard lock(st.mu);
  if (!st.view) return {};
  if (auto r = st.view->set_position(b.x, b.y); !r) return r;
  return st.view->set_size(browser::at_least_min(b.w), browser::at_least_min(b.h));
}

void hide(State& st) {
  std::lock_guard lock(st.mu);
  if (st.view) (void)st.view->hide();
}

// Unlike set_bounds this reports no failure, and it places the view before showing it so that it
// does not appear at its old bounds.
void show(State& st, Bounds b) {
  std::lock_guard lock(st.mu);
  if (!st.view) return;
  (void)st.view->set_position(b.x, b.y);
  (void)st.view->set_size(browser::at_least_min(b.w), browser::at_least_min(b.h));
  (void)st.view->show();
}

// Reloading starts a new document, so the picker script runs afresh there with picking switched
// off.
void reload(State& st) {
  std::lock_guard lock(st.mu);
  if (st.view) (void)st.view->eval("location.reload();");
}

void destroy(State& st) {
  std::lock_guard lock(st.mu);
  close_child(st.view);
}

// The && test makes the script a no-op in a document where the picker function is not defined,
// instead of an exception. The picker turns itself off after each click, so `enabled` must be sent
// again for the next pick.
Result<void> set_picker(State& st, bool enabled) {
  std::lock_guard lock(st.mu);
  if (!st.view) return {};
  return st.view->eval(std::string("window.__korvane_set_picker && window.__korvane_set_picker(") +
                       (enabled ? "true" : "false") + ");");
}

// Applies the pace limit first, then builds a new object from the checked members, so an extra
// top-level member added by the page does not reach the caller. Any failure refuses the whole
// pick; nothing is shortened to fit.
Result<nlohmann::json> checked_pick(State& st, const nlohmann::json& info, std::chrono::steady_clock::time_point now,
                                    std::uint64_t source) {
  {
    std::lock_guard lock(st.mu);
    // The window starts with its first pick, not on clock seconds. After eight picks between 0.0 s
    // and 0.5 s, one at 0.9 s is refused and one at 1.0 s opens a new window. Another source
    // starts a fresh count, so a new webview does not inherit the old one's.
    if (now - st.window_start >= std::chrono::seconds(1) || source != st.picks_from) {
      st.picks_from = source;
      st.window_start = now;
      st.picks_in_window = 0;
    }
    // Counts before the record is looked at, so malformed picks use up the limit too.
    if (++st.picks_in_window > kMaxPicksPerSecond) return fail("info: too many picks");
  }
  if (!info.is_object()) return fail("info: not a picked element");
  nlohmann::json out = nlohmann::json::object();
  auto text = [&](const char* key, std::size_t limit) -> Result<void> {
    auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return fail(std::string("info: `") + key + "` must be a string");
    // Limits count bytes, not characters. The type test above must come first: get_ref throws on a
    // value that is not a string.
    if (it->get_ref<const std::string&>().size() > limit) return fail(std::string("info: `") + key + "` is too long");
    out[key] = *it;
    return {};
  };
  for (auto [key, limit] : {std::pair{"selector", kMaxSelectorBytes},
                            {"tag", std::size_t{256}},
                            {"text", kMaxTextBytes},
                            {"classes", kMaxAttrBytes},
                            {"url", kMaxUrlBytes}}) {
    if (auto r = text(key, limit); !r) return std::unexpected(r.error());
  }
  auto attrs = info.find("attrs");
  // An empty object is fine: the picker sends one for a target that is not an element. A missing
  // `attrs` is refused.
  if (attrs == info.end() || !attrs->is_object()) return fail("info: `attrs` must be an object");
  if (attrs->size() > kMaxAttrs) return fail("info: `attrs` has too many entries");
  for (const auto& [name, value] : attrs->items()) {
    if (!value.is_string()) return fail("info: `attrs` values must be strings");
    if (name.size() > 256 || value.get_ref<const std::string&>().size() > kMaxAttrBytes)
      return fail("info: `attrs` entry is too long");
  }
  out["attrs"] = *attrs;
  return out;
}

}  // namespace korvane::desktop::devview
