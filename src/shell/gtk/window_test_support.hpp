#pragma once
// What the shell's real-window tests share: spinning the main loop until a condition holds, and
// running script in a webview.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace korvane::shell::window_testing {

// One turn of the main loop; when nothing was ready it sleeps a little rather than spin, so the
// web processes have the CPU on a small machine.
inline void spin_once() {
  if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
}

inline void spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "timed out";
    spin_once();
  }
}

// Runs an async function body in a webview and returns its JSON-encoded result. The answer's
// state lives on the heap and is shared with the callback, so a call that outlasts the wait (the
// page is being replaced, the machine is slow) reports a failure here and leaves nothing dangling.
inline std::string run_js(WebKitWebView* view, const std::string& body,
                          std::chrono::seconds limit = std::chrono::seconds(20)) {
  struct Out {
    bool done = false;
    std::string value;
  };
  auto out = std::make_shared<Out>();
  std::string wrapped = "return (async () => JSON.stringify(await (async () => {" + body + "})()))();";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Out>> keep(static_cast<std::shared_ptr<Out>*>(data));
        Out& o = **keep;
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (v) {
          char* s = jsc_value_to_string(v);
          o.value = s;
          g_free(s);
          g_object_unref(v);
        } else {
          o.value = std::string("ERROR ") + (err ? err->message : "");
          if (err) g_error_free(err);
        }
        o.done = true;
      },
      new std::shared_ptr<Out>(out));
  auto end = std::chrono::steady_clock::now() + limit;
  while (!out->done) {
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "script did not answer: " << body.substr(0, 120);
      return "ERROR timed out";
    }
    spin_once();
  }
  return out->value;
}

// Waits until the interface in the main webview has mounted and its start-up calls have reached
// the back end: on mount it closes any preview a previous page left, which would otherwise close
// the one a test has just opened.
inline void wait_for_interface(WebKitWebView* main) {
  spin_until([&] {
    return run_js(main, R"(
      if (!document.getElementById('root') || document.getElementById('root').childElementCount === 0) return false;
      await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
      await new Promise(r => setTimeout(r, 0));
      return true;)") == "true";
  });
  // One more round trip: the start-up calls were posted before this answer, and are served first.
  run_js(main, "return 1;");
  for (int i = 0; i < 50; ++i) spin_once();
}

}  // namespace korvane::shell::window_testing
