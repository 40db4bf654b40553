/*
 * Holds a session's live state and reports its changes. Status updates and the program's exit go
 * through set_status, which stores the fields and emits an event when something differs. User
 * input is recorded and queued for the supervisor, whose notify callback only says that something
 * is waiting. Fields have their own mutexes, while status_mutex_ also keeps whole updates in
 * order.
 */
#include "session/session.hpp"

namespace korvane::session {

namespace {

// A copy of a field taken under the lock declared beside it.
template <class T>
T locked_read(std::mutex& mutex, const T& field) {
  std::lock_guard l(mutex);
  return field;
}

}  // namespace

struct SupervisorChannelState {
  std::mutex mutex;
  std::deque<SupervisorEvent> queue;  // guarded by mutex
  std::function<void()> notify;       // guarded by mutex
  bool closed = false;                // guarded by mutex
};

std::pair<SupervisorSender, SupervisorReceiver> supervisor_channel() {
  auto state = std::make_shared<SupervisorChannelState>();
  SupervisorSender tx;
  tx.state_ = state;
  SupervisorReceiver rx;
  rx.state_ = std::move(state);
  return {std::move(tx), std::move(rx)};
}

bool SupervisorSender::send(SupervisorEvent event) const {
  if (!state_) return false;
  std::function<void()> notify;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    state_->queue.push_back(event);
    notify = state_->notify;
  }
  // Called with the mutex free, because the callback may go straight to try_recv(), which locks
  // it. This copy can therefore still run just after close().
  if (notify) notify();
  return true;
}

SupervisorReceiver& SupervisorReceiver::operator=(SupervisorReceiver&& other) noexcept {
  if (this != &other) {
    // Closing the old channel first makes its senders get false instead of filling a queue that
    // this receiver no longer reads.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

SupervisorReceiver::~SupervisorReceiver() { close(); }

void SupervisorReceiver::close() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->queue.clear();
  state_->notify = nullptr;
}

bool SupervisorReceiver::try_recv(SupervisorEvent& out) {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return false;
  out = state_->queue.front();
  state_->queue.pop_front();
  return true;
}

void SupervisorReceiver::set_notify(std::function<void()> fn) {
  if (!state_) return;
  bool pending;
  {
    std::lock_guard lock(state_->mutex);
    state_->notify = fn;
    pending = !state_->queue.empty();
  }
  // Events queued before this callback was set did not wake it, so it is called once for all of
  // them and has to drain the queue until try_recv() returns false.
  if (pending && fn) fn();
}

// input_ is built from pty_ because the parameter has been moved from by then, so the class must
// declare pty_ before input_. A negative clock reading gives a creation time of 0.
Session::Session(SessionInit spec, std::shared_ptr<pty::PtyHandle> pty, OutputBus bus, SupervisorSender events,
                 const Clock& clock)
    : spec_(std::move(spec)),
      created_at_(std::max<std::int64_t>(clock.unix_ms(), 0)),
      pty_(std::move(pty)),
      input_(std::make_unique<InputWriter>(pty_)),
      bus_(std::move(bus)),
      events_(std::move(events)) {}

void Session::set_status(EventSink& sink, const StatusUpdate& u) {
  // Held to the end, emit included, so events leave in the order the updates were stored. The sink
  // must not call status() or meta() from emit, since both take this mutex.
  std::lock_guard status_lock(status_mutex_);
  bool uses_cic;
  std::optional<std::string> tokens, cic_tab_id, approval_tool;
  std::optional<std::uint32_t> context_pct;
  std::optional<std::int64_t> last_cic_at_ms;
  {
    std::lock_guard l(uses_cic_mutex_);
    uses_cic = uses_cic_;
  }
  {
    std::lock_guard l(tokens_mutex_);
    tokens = tokens_;
  }
  {
    std::lock_guard l(context_pct_mutex_);
    context_pct = context_pct_;
  }
  {
    std::lock_guard l(cic_tab_id_mutex_);
    cic_tab_id = cic_tab_id_;
  }
  {
    std::lock_guard l(last_cic_at_ms_mutex_);
    last_cic_at_ms = last_cic_at_ms_;
  }
  {
    std::lock_guard l(approval_tool_mutex_);
    approval_tool = approval_tool_;
  }
  // The exit code and input origin are not compared, so a change in those alone emits no event.
  if (status_ == u.status && approval_tool == u.approval_tool && uses_cic == u.uses_cic && tokens == u.tokens &&
      context_pct == u.context_pct && cic_tab_id == u.cic_tab_id && last_cic_at_ms == u.last_cic_at_ms)
    return;

  status_ = u.status;
  {
    std::lock_guard l(approval_tool_mutex_);
    approval_tool_ = u.approval_tool;
  }
  {
    std::lock_guard l(uses_cic_mutex_);
    uses_cic_ = u.uses_cic;
  }
  {
    std::lock_guard l(tokens_mutex_);
    tokens_ = u.tokens;
  }
  {
    std::lock_guard l(context_pct_mutex_);
    context_pct_ = u.context_pct;
  }
  {
    std::lock_guard l(cic_tab_id_mutex_);
    cic_tab_id_ = u.cic_tab_id;
  }
  {
    std::lock_guard l(last_cic_at_ms_mutex_);
    last_cic_at_ms_ = u.last_cic_at_ms;
  }
  StatusEvent event;
  event.id = spec_.id.to_string();
  event.status = u.status;
  event.exit_code = exit_code();
  event.approval_tool = u.approval_tool;
  event.input_origin = input_origin();
  event.uses_cic = u.uses_cic;
  event.cic_tab_id = u.cic_tab_id;
  event.last_cic_at_ms = u.last_cic_at_ms;
  event.tokens = u.tokens;
  event.context_pct = u.context_pct;
  sink.emit("session://state", to_json(event));
}

void Session::set_exited(EventSink& sink, std::optional<std::int32_t> code) {
  {
    // Stored first because set_status reads it back for the event.
    std::lock_guard l(exit_code_mutex_);
    exit_code_ = code;
  }
  StatusUpdate u;
  // Code 7 gives Error; 0 gives Exited, and so does nullopt, where waiting for the program failed.
  u.status = code && *code != 0 ? SessionStatus::Error : SessionStatus::Exited;
  // set_status overwrites every field it is given, so the current values are copied in to survive
  // the exit. The approval tool is not carried over.
  u.uses_cic = locked_read(uses_cic_mutex_, uses_cic_);
  u.tokens = locked_read(tokens_mutex_, tokens_);
  u.context_pct = locked_read(context_pct_mutex_, context_pct_);
  u.cic_tab_id = locked_read(cic_tab_id_mutex_, cic_tab_id_);
  u.last_cic_at_ms = locked_read(last_cic_at_ms_mutex_, last_cic_at_ms_);
  set_status(sink, u);
  // Set last, so whoever sees ended_ true also finds the final status and exit code stored.
  ended_.store(true);
}

void Session::note_user_input(InputOrigin origin) {
  {
    // Recorded before the send, so a supervisor woken by the event already reads the new origin.
    std::lock_guard l(input_origin_mutex_);
    input_origin_ = origin;
  }
  // A supervisor that has ended no longer listens; the origin stays recorded.
  (void)events_.send(SupervisorEvent{origin});
}

SessionMeta Session::meta() const {
  SessionMeta m;
  m.id = spec_.id.to_string();
  m.label = spec_.label;
  m.cwd = spec_.cwd;
  m.created_at = created_at_;
  if (spec_.parent_id) m.parent_id = spec_.parent_id->to_string();
  m.agent_kind = spec_.agent_kind;
  if (spec_.spawned_by) m.spawned_by = spec_.spawned_by->to_string();
  // These reads lock one after another, so the result is no single snapshot: an update arriving
  // after status() returns can put new tokens beside the old status.
  m.status = status();
  m.exit_code = exit_code();
  m.uses_cic = locked_read(uses_cic_mutex_, uses_cic_);
  m.cic_tab_id = locked_read(cic_tab_id_mutex_, cic_tab_id_);
  m.last_cic_at_ms = locked_read(last_cic_at_ms_mutex_, last_cic_at_ms_);
  m.tokens = locked_read(tokens_mutex_, tokens_);
  m.context_pct = locked_read(context_pct_mutex_, context_pct_);
  m.input_origin = input_origin();
  return m;
}

SessionStatus Session::status() const {
  std::lock_guard l(status_mutex_);
  return status_;
}

std::optional<std::string> Session::approval_tool() const {
  std::lock_guard l(approval_tool_mutex_);
  return approval_tool_;
}

InputOrigin Session::input_origin() const {
  std::lock_guard l(input_origin_mutex_);
  return input_origin_;
}

std::optional<std::int32_t> Session::exit_code() const {
  std::lock_guard l(exit_code_mutex_);
  return exit_code_;
}

}  // namespace korvane::session
