/*
 * Builds the text that passes between the shell and the page: the script placed in the page, the
 * snippets run in it later, and the JSON that answers a call. A call leaves through invoke,
 * carrying the secret, and returns as reply_ok or reply_err text, while events are pushed with
 * events_script. Channel data is pulled instead: channel_pull_script wakes the page, which fetches
 * from the pull address, whose path parse_channel_pull reads, and splits the answer into blocks
 * and frames. Global names, JSON keys and byte layouts are shared by convention alone, so both
 * sides must change together.
 */
#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace korvane::shell {

namespace {

// The page side. The handler and the JSON functions are captured before any page script runs,
// so a page that later replaces them cannot intercept the secret.
constexpr std::string_view kScript = R"JS(
(() => {
  if (window !== window.top || location.origin !== "korvane-ui://localhost") return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.korvane;
  if (!bridge) return;
  const post = bridge.postMessage.bind(bridge);
  const SECRET = "@SECRET@";
  const stringify = JSON.stringify, parse = JSON.parse;
  const channels = new Map();
  const listeners = new Map();
  let nextChannel = 1, nextListener = 1;

  class Channel {
    constructor(onmessage) {
      const id = nextChannel++;
      Object.defineProperty(this, "id", { value: id, enumerable: true });
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(id, this);
    }
    toJSON() { return { __channel: this.id }; }
  }

  function invoke(name, args) {
    let text;
    try {
      text = stringify({ s: SECRET, c: String(name), a: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return post(text).then((reply) => {
      const r = parse(reply);
      if (Object.prototype.hasOwnProperty.call(r, "err")) throw r.err;
      return r.ok;
    });
  }

  function listen(event, handler) {
    const id = nextListener++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, handler);
    return Promise.resolve(() => { const s = listeners.get(event); if (s) s.delete(id); });
  }

  // Channel data is pulled over the shell's loopback HTTP endpoint as length-prefixed frames: no
  // per-byte work in script. One pull at a time carries every channel the page is ready for, so
  // a page with many busy terminals pays for one request, not one per terminal. (Custom-scheme
  // answers and evaluated scripts carry bulk bytes an order of magnitude slower than the network
  // stack does.)
  const decoder = new TextDecoder();
  const PULL_BASE = "@PULL_BASE@";
  let pullSeq = 0;
  // A handler may answer a promise (a terminal that is still parsing): until it settles the
  // channel is busy and left out of pulls, so a page that falls behind leaves its bytes with the
  // shell, whose sender then holds back. Bytes stay in order: a channel gets its next frames
  // only once it is done with the previous ones.
  const busy = new Map();
  const held = new Set();
  // Two pulls may be out at once: the next one leaves as soon as the previous one's answer has
  // begun (the shell took that pull's frames before it answered, so the two takes stay in
  // order), and its request and the shell's answer overlap the page's receiving and handling
  // of the previous one. With one pull at a time the channel idled for that round trip on
  // every pull, and the page fell behind a fast program. Answers are handled in the order the
  // pulls left.
  let asking = false, out = 0, wanted = false;
  let handled = Promise.resolve();
  // One pull's consecutive byte frames reach the channel as one Uint8Array.
  function deliverFrames(id, bytes, start, end) {
    const ch = channels.get(id);
    if (!ch) return;
    const view = new DataView(bytes.buffer);
    const waits = [];
    const hand = (m) => {
      try {
        const r = ch.onmessage(m);
        if (r && typeof r.then === "function") waits.push(r);
      } catch (err) { console.error("[korvane] channel", err); }
    };
    let run = [], runBytes = 0;
    const flushRun = () => {
      if (!run.length) return;
      if (run.length === 1) { hand(run[0]); }
      else {
        const joined = new Uint8Array(runBytes);
        let at = 0;
        for (const part of run) { joined.set(part, at); at += part.length; }
        hand(joined);
      }
      run = []; runBytes = 0;
    };
    let off = start;
    while (off + 5 <= end) {
      const kind = view.getUint8(off), len = view.getUint32(off + 1, true);
      off += 5;
      const data = bytes.subarray(off, off + len);
      off += len;
      if (kind === 0) { run.push(data); runBytes += len; continue; }
      flushRun();
      let value;
      try { value = parse(decoder.decode(data)); } catch (err) { console.error("[korvane] channel", err); continue; }
      hand(value);
    }
    flushRun();
    if (waits.length) return Promise.all(waits).then(() => undefined, () => undefined);
  }
  function deliverBlocks(buf) {
    const view = new DataView(buf), bytes = new Uint8Array(buf);
    let off = 0;
    while (off + 8 <= buf.byteLength) {
      const id = view.getUint32(off, true), len = view.getUint32(off + 4, true);
      off += 8;
      if (len === 0) {
        // Frames wait for a channel that was busy when the pull left.
        if (busy.has(id)) held.add(id); else wanted = true;
        continue;
      }
      const start = off, end = off + len;
      off += len;
      // Frames that the previous pull's answer made busy wait for it: a pull that left before
      // that answer was handled did not know the channel was busy.
      const before = busy.get(id);
      const wait = before ? before.then(() => deliverFrames(id, bytes, start, end)) : deliverFrames(id, bytes, start, end);
      if (!wait) continue;
      busy.set(id, wait);
      wait.then(() => {
        if (busy.get(id) === wait) busy.delete(id);
        if (held.delete(id)) { wanted = true; pull(); }
      });
    }
  }
  function pull() {
    if (asking || out >= 2 || !wanted) return;
    asking = true; wanted = false; out++;
    const url = PULL_BASE + "?busy=" + Array.from(busy.keys()).join(",") + "&n=" + (++pullSeq);
    const answer = fetch(url, { cache: "no-store" });
    answer.then(() => { asking = false; pull(); }, () => { asking = false; });
    const body = answer.then((r) => r.arrayBuffer());
    handled = handled
      .then(() => body)
      .then(deliverBlocks)
      .catch((err) => console.error("[korvane] channel pull", err))
      .then(() => { out--; pull(); });
  }

  const receive = Object.freeze({
    e(batch) {
      for (const [event, payload] of batch) {
        const set = listeners.get(event);
        if (!set) continue;
        for (const h of Array.from(set.values())) {
          try { h({ event, payload }); } catch (err) { console.error("[korvane] listener", err); }
        }
      }
    },
    p() { wanted = true; pull(); },
  });

  Object.defineProperty(window, "__KORVANE_SHELL_RECEIVE__", { value: receive });
  Object.defineProperty(window, "__KORVANE_SHELL__", {
    value: Object.freeze({ invoke, listen, Channel }), enumerable: true,
  });
})();
)JS";

}  // namespace

// Fills the two placeholders of the script. Both values land unescaped inside double-quoted
// JavaScript literals, so they may hold no quote, backslash or line break. The page appends its
// query straight to pull_base, which therefore has to end where "?busy=" can follow.
std::string bridge_script(std::string_view secret, std::string_view pull_base) {
  std::string s(kScript);
  auto pos = s.find("@SECRET@");
  // 8 and 11 are the lengths of the two placeholders. Renaming one in the script means changing
  // its search text and its length here; a placeholder that is not found makes replace throw
  // std::out_of_range.
  s.replace(pos, 8, secret);
  pos = s.find("@PULL_BASE@");
  s.replace(pos, 11, pull_base);
  return s;
}

// Two events give e([["a",null],["b",1]]); and the page walks the pairs in that order. The test in
// front of the call makes the snippet do nothing in a document where the page script did not
// install its receiver.
std::string events_script(std::span<const app::Event> events) {
  std::string s = "window.__KORVANE_SHELL_RECEIVE__&&window.__KORVANE_SHELL_RECEIVE__.e([";
  bool first = true;
  for (const auto& e : events) {
    if (!first) s += ',';
    first = false;
    s += '[';
    // The name is plain text and is quoted and escaped here, whereas the payload is already JSON
    // and goes in as it is; quoting it too would hand listeners a string instead of the value.
    s += nlohmann::json(e.name).dump();
    s += ',';
    // Without the null, an event with no payload would read ["a",], an array of one element, and
    // its listeners would get undefined.
    s += e.payload_json.empty() ? "null" : e.payload_json;
    s += ']';
  }
  s += "]);";
  return s;
}

// Installs two separate listeners. The click listener comes first because the script returns early
// where the engine has no navigation object, and links must be covered there as well.
std::string navigation_guard_script() {
  // The policy decision for a navigation does not say which frame it is for, and about: pages
  // need no response, so the main frame's navigations to addresses that frames may show are
  // stopped here, where the frame is known. Reloads and the entry document (fragments and
  // queries included) go on, and so do web and file addresses: the shell refuses those for
  // every frame and hands a web address the user clicked to the desktop's browser.
  //
  // A javascript: link runs its text in the page without any navigation event or policy
  // decision, so its activation is cancelled before it runs: any click, the user's or a
  // script's, on a link (HTML or SVG) whose address resolves to that scheme. Nothing in the
  // interface is such a link; one would come from content shown in the page.
  std::string s = "(()=>{const own='";
  // The origin goes into a single-quoted literal, so it may hold no quote or backslash. It has no
  // trailing slash, which the entry test counts on when it adds '/', '/#' and '/?' itself.
  s += kPageOrigin;
  s += "';const scripted=h=>{try{return new URL(h,document.baseURI).protocol==='javascript:'}catch(x){return false}};"
       "addEventListener('click',e=>{for(const n of e.composedPath()){"
       "if(n.localName!=='a'&&n.localName!=='area')continue;"
       "const h=typeof n.href==='string'?n.href:n.getAttribute('href')??n.getAttribute('xlink:href');"
       "if(h!==null&&scripted(h)){e.preventDefault();console.warn('[shell] script link of the main page "
       "refused');}return;}},true);"
       "if(typeof navigation==='undefined')return;"
       "const entry=u=>u===own||u===own+'/'||u.startsWith(own+'/#')||u.startsWith(own+'/?');"
       "navigation.addEventListener('navigate',e=>{const u=String(e.destination.url);"
       "if(entry(u)||/^(https?|file):/i.test(u))return;"
       "if(e.cancelable){e.preventDefault();console.warn('[shell] navigation of the main page refused: '+u);}});})();";
  return s;
}

// p() marks that something waits and tries to pull. If a request is still unanswered or two pulls
// are out, the mark stays set and the end of an earlier pull starts the new one, so a wake that
// comes at a bad moment is not lost.
std::string channel_pull_script() { return "window.__KORVANE_SHELL_RECEIVE__&&window.__KORVANE_SHELL_RECEIVE__.p();"; }

// Takes the path without its query, since the closing slash must be the last character:
// "/channel/abc/" gives "abc". It only extracts the text; whether that is the right secret is for
// the caller to compare.
std::optional<std::string> parse_channel_pull(std::string_view path) {
  constexpr std::string_view prefix = "/channel/";
  if (!path.starts_with(prefix) || !path.ends_with('/')) return std::nullopt;
  path.remove_prefix(prefix.size());
  path.remove_suffix(1);
  // The secret is exactly one path segment, so "/channel/a/b/" is refused.
  if (path.empty() || path.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(path);
}

// The value is inserted as it is and must be one complete JSON text, "null" when there is no
// result: an empty one would leave {"ok":}, which the page cannot parse, and its promise would
// reject.
std::string reply_ok(std::string_view json_value) {
  std::string s = "{\"ok\":";
  s += json_value;
  s += '}';
  return s;
}

// Unlike the value of reply_ok, the text is plain and is escaped here. Error text may hold bytes
// that are not valid UTF-8; the replace handler turns them into U+FFFD, where the default one
// would throw and leave no reply to send. The page finds the "err" key and rejects its promise
// with this string.
std::string reply_err(std::string_view text) {
  return "{\"err\":" +
         nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

}  // namespace korvane::shell
