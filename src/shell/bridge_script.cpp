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
  // per-byte work in script, and the bytes stay in order because each channel's pulls run one
  // after another. (Custom-scheme answers and evaluated scripts carry bulk bytes an order of
  // magnitude slower than the network stack does.)
  const decoder = new TextDecoder();
  const pulls = new Map();
  const PULL_BASE = "@PULL_BASE@";
  let pullSeq = 0;
  // One pull's consecutive byte frames reach the channel as one Uint8Array. A handler may answer
  // a promise (a terminal that is still parsing): the next pull waits for it, so a page that
  // falls behind leaves the bytes with the shell, whose sender then holds back.
  function deliverFrames(id, buf) {
    const ch = channels.get(id);
    if (!ch) return;
    const view = new DataView(buf), bytes = new Uint8Array(buf);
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
    let off = 0;
    while (off + 5 <= buf.byteLength) {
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
    p(id) {
      const url = PULL_BASE + id + "?" + (++pullSeq);
      const next = (pulls.get(id) || Promise.resolve())
        .then(() => fetch(url, { cache: "no-store" }))
        .then((r) => r.arrayBuffer())
        .then((buf) => deliverFrames(id, buf))
        .catch((err) => console.error("[korvane] channel pull", err));
      pulls.set(id, next);
    },
  });

  Object.defineProperty(window, "__KORVANE_SHELL_RECEIVE__", { value: receive });
  Object.defineProperty(window, "__KORVANE_SHELL__", {
    value: Object.freeze({ invoke, listen, Channel }), enumerable: true,
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view secret, std::string_view pull_base) {
  std::string s(kScript);
  auto pos = s.find("@SECRET@");
  s.replace(pos, 8, secret);
  pos = s.find("@PULL_BASE@");
  s.replace(pos, 11, pull_base);
  return s;
}

std::string events_script(std::span<const app::Event> events) {
  std::string s = "window.__KORVANE_SHELL_RECEIVE__&&window.__KORVANE_SHELL_RECEIVE__.e([";
  bool first = true;
  for (const auto& e : events) {
    if (!first) s += ',';
    first = false;
    s += '[';
    s += nlohmann::json(e.name).dump();
    s += ',';
    s += e.payload_json.empty() ? "null" : e.payload_json;
    s += ']';
  }
  s += "]);";
  return s;
}

std::string channel_pull_script(std::uint64_t channel) {
  return "window.__KORVANE_SHELL_RECEIVE__&&window.__KORVANE_SHELL_RECEIVE__.p(" + std::to_string(channel) + ");";
}

void append_frames(std::string& out, std::span<const app::ChannelItem> items) {
  for (const auto& item : items) {
    std::uint8_t kind = 0;
    switch (item.kind) {
      case app::ChannelItem::Kind::Bytes: kind = 0; break;
      case app::ChannelItem::Kind::Json: kind = 1; break;
    }
    auto n = static_cast<std::uint32_t>(item.data.size());
    char head[5] = {static_cast<char>(kind), static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                    static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
    out.append(head, 5);
    out.append(item.data);
  }
}

std::optional<ChannelPull> parse_channel_pull(std::string_view path) {
  constexpr std::string_view prefix = "/channel/";
  if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
  path.remove_prefix(prefix.size());
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ChannelPull pull{std::string(path.substr(0, slash)), 0};
  auto id = path.substr(slash + 1);
  if (id.empty()) return std::nullopt;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    pull.channel = pull.channel * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return pull;
}

std::string reply_ok(std::string_view json_value) {
  std::string s = "{\"ok\":";
  s += json_value;
  s += '}';
  return s;
}

std::string reply_err(std::string_view text) {
  return "{\"err\":" + nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

}  // namespace korvane::shell
