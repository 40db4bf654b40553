#pragma once
// What the shell's real-window tests share: spinning the main loop until a condition holds, and
// running script in a webview.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace korvane::shell::window_testing {

inline void spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "timed out";
    g_main_context_iteration(nullptr, FALSE);
  }
}

// Runs an async function body in a webview and returns its JSON-encoded result.
inline std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string value;
  } out;
  std::string wrapped = "return (async () => JSON.stringify(await (async () => {" + body + "})()))();";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (v) {
          char* s = jsc_value_to_string(v);
          o->value = s;
          g_free(s);
          g_object_unref(v);
        } else {
          o->value = std::string("ERROR ") + (err ? err->message : "");
          if (err) g_error_free(err);
        }
        o->done = true;
      },
      &out);
  spin_until([&] { return out.done; });
  return out.value;
}

}  // namespace korvane::shell::window_testing
