#include "shell/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "base/base64.hpp"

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

  const fromBase64 = typeof Uint8Array.fromBase64 === "function"
    ? (b) => Uint8Array.fromBase64(b)
    : (b) => { const s = atob(b); const out = new Uint8Array(s.length);
               for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i); return out; };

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
    c(id, items) {
      const ch = channels.get(id);
      if (!ch) return;
      for (const [kind, data] of items) {
        try { ch.onmessage(kind === 0 ? fromBase64(data) : data); }
        catch (err) { console.error("[korvane] channel", err); }
      }
    },
  });

  Object.defineProperty(window, "__KORVANE_SHELL_RECEIVE__", { value: receive });
  Object.defineProperty(window, "__KORVANE_SHELL__", {
    value: Object.freeze({ invoke, listen, Channel }), enumerable: true,
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view secret) {
  std::string s(kScript);
  auto pos = s.find("@SECRET@");
  s.replace(pos, 8, secret);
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

std::string channel_script(std::uint64_t channel, std::span<const app::ChannelItem> items) {
  std::string s = "window.__KORVANE_SHELL_RECEIVE__&&window.__KORVANE_SHELL_RECEIVE__.c(";
  s += std::to_string(channel);
  s += ",[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) s += ',';
    first = false;
    switch (item.kind) {
      case app::ChannelItem::Kind::Bytes:
        s += "[0,\"";
        s += base64::encode(item.data);
        s += "\"]";
        break;
      case app::ChannelItem::Kind::Json:
        s += "[1,";
        s += item.data;
        s += ']';
        break;
    }
  }
  s += "]);";
  return s;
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
