#include "app/app_handle.hpp"

#include <map>
#include <thread>
#include <utility>

#include "mcp_host/env.hpp"

namespace korvane::app {

namespace {
void emit_on(AppCore& core, std::string_view name, std::string payload_json);

// The session core's door for events. It holds the core weakly: the core owns the session
// context, which owns this sink.
class CoreEvents final : public session::EventSink {
 public:
  explicit CoreEvents(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}
  void emit(std::string_view name, std::string json_payload) override {
    if (auto c = core_.lock()) emit_on(*c, name, std::move(json_payload));
  }

 private:
  std::weak_ptr<AppCore> core_;
};
}  // namespace

struct AppCore : std::enable_shared_from_this<AppCore> {
  session::Context sessions;

  ~AppCore() {
    // The last handle may go on one of the runtime's own threads (a background command that
    // answered after everyone else let go); tearing the runtime down there would join that very
    // thread. Another thread does it instead.
    if (sessions.runtime && sessions.runtime.use_count() == 1) {
      std::thread([runtime = std::move(sessions.runtime)]() mutable { runtime.reset(); }).detach();
    }
  }

  std::mutex mu;
  // guarded by mu
  ShellHost* host = nullptr;
  std::shared_ptr<desktop::Webviews> webviews;
  std::vector<Event> queued_events;
  bool drain_scheduled = false;
  // The open channels, so that the host's word that the page read one reaches it.
  std::map<std::pair<WebviewId, std::uint64_t>, std::weak_ptr<OutputChannel>> channels;

  ShellHost* current_host() {
    std::lock_guard lock(mu);
    return host;
  }

  // Main thread: takes the queue as it stands so that events emitted meanwhile wait for the
  // next drain and keep their order behind this batch.
  void drain_events() {
    std::vector<Event> batch;
    ShellHost* h;
    {
      std::lock_guard lock(mu);
      batch.swap(queued_events);
      drain_scheduled = false;
      h = host;
    }
    if (h && !batch.empty()) h->deliver_events(batch);
  }
};

AppHandle::AppHandle(std::shared_ptr<Runtime> runtime) : core_(std::make_shared<AppCore>()) {
  auto& s = core_->sessions;
  s.events = std::make_shared<CoreEvents>(core_);
  s.runtime = runtime ? std::move(runtime) : std::make_shared<Runtime>(2, 2);
  s.session_env = [](const std::string& id) {
    auto env = mcp_host::pty_env();
    auto own = mcp_host::session_env(id);
    env.insert(env.end(), own.begin(), own.end());
    return env;
  };
}

session::Context& AppHandle::sessions() const { return core_->sessions; }
Runtime& AppHandle::runtime() const { return *core_->sessions.runtime; }

void AppHandle::attach_host(ShellHost* host) const {
  std::lock_guard lock(core_->mu);
  core_->host = host;
}

void AppHandle::attach_webviews(std::shared_ptr<desktop::Webviews> webviews) const {
  std::lock_guard lock(core_->mu);
  core_->webviews = std::move(webviews);
}

std::shared_ptr<desktop::Webviews> AppHandle::webviews() const {
  std::lock_guard lock(core_->mu);
  return core_->webviews;
}

void AppHandle::detach_host() const {
  std::lock_guard lock(core_->mu);
  core_->host = nullptr;
  core_->webviews.reset();
  core_->queued_events.clear();
}

void AppHandle::emit(std::string_view name, std::string payload_json) const {
  emit_on(*core_, name, std::move(payload_json));
}

namespace {
void emit_on(AppCore& core, std::string_view name, std::string payload_json) {
  std::lock_guard lock(core.mu);
  if (!core.host) return;
  core.queued_events.push_back(Event{std::string(name), std::move(payload_json)});
  if (core.drain_scheduled) return;
  core.drain_scheduled = true;
  // Posting under the lock keeps the posts in the order of the queue's growth; the host's post
  // only appends to the main loop's queue and never calls back here.
  std::weak_ptr<AppCore> weak = core.weak_from_this();
  core.host->post_to_main([weak] {
    if (auto c = weak.lock()) c->drain_events();
  });
}
}  // namespace

void AppHandle::run_on_main(std::function<void()> fn) const {
  if (auto* h = core_->current_host()) h->post_to_main(std::move(fn));
}

Result<commands::WindowPlacement> AppHandle::window_placement() const {
  auto* h = core_->current_host();
  if (!h) return fail("no ns_window");
  return h->window_placement();
}

Result<void> AppHandle::set_window_frame(const commands::Frame& frame) const {
  auto* h = core_->current_host();
  if (!h) return fail("no ns_window");
  return h->set_window_frame(frame);
}

std::shared_ptr<OutputChannel> AppHandle::open_channel(WebviewId webview, std::uint64_t channel_id) const {
  auto channel = std::make_shared<OutputChannel>(core_, webview, channel_id);
  std::lock_guard lock(core_->mu);
  std::erase_if(core_->channels, [](const auto& entry) { return entry.second.expired(); });
  core_->channels[{webview, channel_id}] = channel;
  return channel;
}

void AppHandle::channel_read(WebviewId webview, std::uint64_t channel_id) const {
  std::shared_ptr<OutputChannel> channel;
  {
    std::lock_guard lock(core_->mu);
    auto it = core_->channels.find({webview, channel_id});
    if (it != core_->channels.end()) channel = it->second.lock();
  }
  if (channel) channel->mark_read();
}

OutputChannel::OutputChannel(std::shared_ptr<AppCore> core, WebviewId webview, std::uint64_t id)
    : core_(std::move(core)), webview_(webview), id_(id) {}

bool OutputChannel::alive() const {
  std::lock_guard lock(mu_);
  return !dead_;
}

std::size_t OutputChannel::unread() const {
  std::lock_guard lock(mu_);
  return pending_bytes_ + delivered_bytes_;
}

void OutputChannel::set_on_read(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  on_read_ = std::move(fn);
}

void OutputChannel::mark_read() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    if (delivered_bytes_ == 0) return;
    delivered_bytes_ = 0;
    fn = on_read_;
  }
  if (fn) fn();
}

bool OutputChannel::send_bytes(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (dead_) return false;
  if (bytes.empty()) return true;
  pending_bytes_ += bytes.size();
  if (!pending_.empty() && pending_.back().kind == ChannelItem::Kind::Bytes) {
    pending_.back().data.append(bytes);
  } else {
    pending_.push_back(ChannelItem{ChannelItem::Kind::Bytes, std::string(bytes)});
  }
  schedule_locked();
  return !dead_;
}

bool OutputChannel::send_json(std::string json_text) {
  std::lock_guard lock(mu_);
  if (dead_) return false;
  pending_.push_back(ChannelItem{ChannelItem::Kind::Json, std::move(json_text)});
  schedule_locked();
  return !dead_;
}

void OutputChannel::schedule_locked() {
  if (scheduled_) return;
  auto core = core_.lock();
  ShellHost* h = core ? core->current_host() : nullptr;
  if (!h) {
    dead_ = true;
    pending_.clear();
    pending_bytes_ = 0;
    return;
  }
  scheduled_ = true;
  // The posted flush keeps the channel alive: a sender that lets go of it right after its
  // last send must not lose those bytes.
  h->post_to_main_after(AppHandle::kChannelCoalesce, [self = shared_from_this()] { self->flush(); });
}

void OutputChannel::flush() {
  std::vector<ChannelItem> batch;
  std::size_t bytes = 0;
  {
    std::lock_guard lock(mu_);
    batch.swap(pending_);
    std::swap(bytes, pending_bytes_);
    scheduled_ = false;
    if (dead_) return;
  }
  auto core = core_.lock();
  ShellHost* h = core ? core->current_host() : nullptr;
  bool delivered = h && h->deliver_channel(webview_, id_, batch);
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    if (!delivered) {
      dead_ = true;
      pending_.clear();
      pending_bytes_ = 0;
      delivered_bytes_ = 0;
      fn = on_read_;
    } else if (h->reports_channel_reads()) {
      // Still unread, only held elsewhere: the sender sees what it saw, and hears of the page's
      // read instead (mark_read). Woken here too, each of two dozen busy terminals' senders
      // made a pass for nothing after every delivery, hundreds a second from the window's loop.
      delivered_bytes_ += bytes;
    } else {
      // Handed to the page: the sender may send more.
      fn = on_read_;
    }
  }
  if (fn) fn();
}

}  // namespace korvane::app
