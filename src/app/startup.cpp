/*
 * Builds the application context on a short-lived thread with a large stack, and starts the
 * long-lived services through callbacks that may be empty. The caller blocks until the build has
 * ended, so results pass through its local variables without a lock. A failed build ends the
 * process instead of returning.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "agents/agent.hpp"

namespace korvane::app {

namespace {
struct Trampoline {
  const std::function<void()>* fn;
};

void* trampoline(void* arg) {
  (*static_cast<Trampoline*>(arg)->fn)();
  return nullptr;
}
}  // namespace

bool run_on_big_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread;
  Trampoline t{&fn};
  // The thread is not attempted when the stack size was refused, and the attributes are destroyed
  // on either path.
  ok = ok && pthread_create(&thread, &attr, &trampoline, &t) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_setname_np(thread, "context-create");
  pthread_join(thread, nullptr);
  return true;
}

Context create_context(const EmbeddedContext& embedded) {
  std::optional<Context> ctx;
  std::string failure;
  bool failed = false;
  bool started = run_on_big_stack(kContextStackBytes, [&] {
    // An exception leaving a thread's function would terminate the process, so its text is kept
    // and reported after the join.
    try {
      ctx = build_context(embedded);
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    }
  });
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  if (failed) {
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n", failure.c_str());
    std::fflush(stderr);
    // _Exit skips exit handlers and static destructors and need not flush streams, hence the
    // explicit flush before it.
    std::_Exit(kContextFailureStatus);
  }
  return std::move(*ctx);
}

bool setup_app(const AppHandle& app, const StartupServices& services) {
  // A crash in the middle of an earlier rewrite may have left a copy of the user's configuration.
  agent::remove_config_leftovers();
  // Each service gets its own copy of the handle; none is waited for.
  if (services.usage_monitor) services.usage_monitor(app);
  if (services.codex_usage_monitor) services.codex_usage_monitor(app);
  if (services.mcp_host) services.mcp_host(app);
  if (services.mobile_bridge) services.mobile_bridge(app);
  if (services.key_monitor) services.key_monitor(app);
  if (services.set_dock_icon) services.set_dock_icon();
  if (services.smooth_resize_setup) services.smooth_resize_setup(app);
  return true;
}

}  // namespace korvane::app
