#include "session/commands.hpp"

#include <signal.h>

#include <fmt/format.h>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "agents/agent.hpp"
#include "agents/contract.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"
#include "session/pty.hpp"
#include "session/supervisor.hpp"
#include "session/viewer.hpp"

namespace korvane::session {

namespace asio = boost::asio;

namespace {

// The quoted form of a text in the creation log line: double quotes, backslash escapes.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = text::decode_one(s, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else text::append_utf8(out, c);
    }
  }
  return out + "\"";
}

std::string current_path_text() {
  const char* p = std::getenv("PATH");
  return p && text::is_valid_utf8(p) ? std::string(p) : std::string();
}

std::string spawn_failure_text(const std::string& program, const std::string& error, const std::string& path) {
  return fmt::format(
      "{0} を起動できませんでした: {1}\n\nkorvane が見ている PATH: {2}\n\n対処: ターミナルで `which {0}` "
      "の結果のパスを\n"
      "`~/.zprofile` や `~/.bash_profile` の PATH に入れて、korvane を再起動してください。",
      program, error, path);
}

void log_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// Forwards one session's output to one interface channel under the viewers' flow-control rule
// (session/viewer.hpp). Holds no handle on the session, only a weak one to take a fresh replay
// when the channel has fallen behind. Owned by the runtime until the bus closes or a send fails.
class Forwarder : public std::enable_shared_from_this<Forwarder> {
 public:
  Forwarder(Runtime& runtime, Subscription sub, std::shared_ptr<ByteSink> channel, std::weak_ptr<Session> session,
            std::string name)
      : poster_(runtime.poster()),
        io_(runtime.io()),
        feed_(std::move(name), std::move(sub),
              [session = std::move(session)]() -> std::optional<std::pair<std::string, Subscription>> {
                auto s = session.lock();
                if (!s) return std::nullopt;  // the session is being freed; its bus closes soon
                return s->bus().snapshot_and_subscribe();
              }),
        channel_(std::move(channel)) {}

  void start() {
    poster_.adopt(shared_from_this());
    // Wake-ups come from the pty reader thread and from the channel's reader; they hold only a
    // weak handle.
    auto wake = [poster = poster_, weak = weak_from_this(), pending = pending_] {
      if (pending->exchange(true)) return;
      poster.post([weak] {
        if (auto self = weak.lock()) self->pass();
      });
    };
    std::lock_guard lock(mutex_);
    channel_->set_on_read(wake);
    feed_.set_notify(wake);
    feed_.set_wake_later([&io = io_, wake](ViewerFeed::Clock::duration delay) {
      auto timer = std::make_shared<asio::steady_timer>(io, delay);
      timer->async_wait([timer, wake](const boost::system::error_code& ec) {
        if (!ec) wake();
      });
    });
  }

 private:
  void pass() {
    std::lock_guard lock(mutex_);
    // Cleared under the mutex, so that wake-ups during a pass queue at most one more (see the
    // supervisor's pass).
    pending_->store(false);
    // While the channel holds a full window the output waits in the bus; a channel that stays
    // full long enough passes the bus's bound, skips, and is resynchronised once it reads again
    // and the output pauses.
    while (!done_ && channel_->unread() < kViewerInFlight) {
      auto frame = feed_.next();
      if (!frame) {
        if (feed_.ended()) end();
        return;
      }
      if (!channel_->push(std::make_shared<const std::string>(std::move(frame->bytes)))) return end();
    }
  }

  // Under the mutex, from a handler that holds its own reference.
  void end() {
    done_ = true;
    channel_.reset();
    poster_.release(this);
  }

  Poster poster_;
  asio::io_context& io_;
  std::mutex mutex_;
  ViewerFeed feed_;                    // guarded by mutex_
  std::shared_ptr<ByteSink> channel_;  // guarded by mutex_
  bool done_ = false;                  // guarded by mutex_
  std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
};

// After the grace: hang up, then SIGTERM, then SIGKILL to the group, each only while the
// program has not ended. The supervisor still records the exit.
void escalate(Runtime& runtime, std::shared_ptr<Session> session, KillGrace grace, int stage) {
  auto timer = std::make_shared<asio::steady_timer>(runtime.io(), stage == 0 ? grace.grace : grace.step);
  timer->async_wait([&runtime, timer, session = std::move(session), grace, stage](const boost::system::error_code& ec) {
    if (ec || session->ended()) return;
    switch (stage) {
      case 0:
        session->pty().hang_up();
        break;
      case 1:
        session->pty().signal_group(SIGTERM);
        break;
      default:
        session->pty().signal_group(SIGKILL);
        return;
    }
    escalate(runtime, session, grace, stage + 1);
  });
}

}  // namespace

std::string default_label(std::string_view cwd) {
  // The last normal component; "." pieces and empty pieces are no components, ".." has no name.
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= cwd.size()) {
    const auto slash = cwd.find('/', pos);
    const auto piece = cwd.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!piece.empty() && piece != ".") last = piece;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (last.empty() || last == "..") return "claude";
  return text::lossy_utf8(last);
}

Result<SessionMeta> session_create(Context& ctx, const CreateSessionArgs& args) {
  const Uuid id = Uuid::new_v4();
  const std::string id_text = id.to_string();
  const std::string label = args.label ? *args.label : default_label(args.cwd);

  OutputBus bus;
  auto [events_tx, events_rx] = supervisor_channel();

  const AgentKind kind = args.agent_kind.value_or(AgentKind::Claude);
  const std::string program = args.command ? *args.command : agent::default_bin(kind);
  const EnvPairs env = ctx.session_env ? ctx.session_env(id_text) : EnvPairs{};

  const auto resolved = proc::which(program);
  std::string args_text = "[";
  for (std::size_t i = 0; i < args.claude_args.size(); ++i) {
    if (i) args_text += ", ";
    args_text += debug_quoted(args.claude_args[i]);
  }
  args_text += "]";
  log_line(fmt::format("[session_create] id={} cwd={} agent={} command={} resolved={} args={} parent={}", id_text,
                       debug_quoted(args.cwd), diagnostic_name(kind), program,
                       resolved ? "Some(" + debug_quoted(*resolved) + ")" : std::string("None"), args_text,
                       args.parent_id ? "Some(" + *args.parent_id + ")" : std::string("None")));

  if (!args.command) {
    if (kind == AgentKind::Claude) agent::seed_claude_trust(args.cwd);
    agent::prepare(kind, args.cwd);
  }

  pty::SpawnOptions spec;
  spec.program = program;
  spec.args = args.claude_args;
  spec.cwd = args.cwd;
  spec.env = env;
  spec.cols = args.cols;
  spec.rows = args.rows;
  auto pty = pty::spawn(spec, bus);
  if (!pty) {
    const std::string path = current_path_text();
    log_line("[session_create] SPAWN FAILED: " + pty.error());
    log_line("  command: " + program);
    log_line("  PATH: " + path);
    return fail(spawn_failure_text(program, pty.error(), path));
  }

  SessionInit s;
  s.id = id;
  s.label = label;
  s.cwd = args.cwd;
  if (args.parent_id) s.parent_id = Uuid::parse(*args.parent_id).value_or(Uuid());
  s.agent_kind = kind;
  if (args.spawned_by) s.spawned_by = Uuid::parse(*args.spawned_by).value_or(Uuid());
  auto session = std::make_shared<Session>(std::move(s), std::move(*pty), bus, std::move(events_tx), *ctx.clock);
  ctx.registry.insert(session);
  // The answer describes the session as created ("starting", like its first status event): read
  // before the supervisor starts, which may already have seen the program's first screen.
  SessionMeta created = session->meta();
  spawn_detector_supervisor(*ctx.runtime, ctx.events, session, std::move(events_rx), ctx.clock);
  return created;
}

std::vector<SessionMeta> session_list(Context& ctx) {
  std::vector<SessionMeta> out;
  for (const auto& s : ctx.registry.list()) out.push_back(s->meta());
  return out;
}

Result<void> session_attach(Context& ctx, const Uuid& id, std::shared_ptr<ByteSink> channel) {
  auto session = ctx.registry.get(id);
  if (!session) return fail(std::string(kSessionNotFound));
  auto [snapshot, sub] = session->bus().snapshot_and_subscribe();
  if (!snapshot.empty() && !channel->push(std::make_shared<const std::string>(std::move(snapshot)))) return ok();
  std::make_shared<Forwarder>(*ctx.runtime, std::move(sub), std::move(channel), session, "attach " + id.to_string())
      ->start();
  return ok();
}

void session_write_then(Context& ctx, const Uuid& id, std::string data, std::optional<InputOrigin> origin,
                        std::function<void(Result<void>)> done) {
  auto session = ctx.registry.get(id);
  if (!session) return done(fail(std::string(kSessionNotFound)));
  // Recorded before the bytes go out, so the supervisor's wake-up is queued before the
  // program can answer.
  if (data.find_first_of("\r\n") != std::string::npos) session->note_user_input(origin.value_or(InputOrigin::System));
  session->input().write(std::move(data), std::move(done));
}

Result<void> session_write(Context& ctx, const Uuid& id, std::string_view data, std::optional<InputOrigin> origin) {
  std::promise<Result<void>> answered;
  auto result = answered.get_future();
  session_write_then(ctx, id, std::string(data), origin,
                     [answered = std::make_shared<std::promise<Result<void>>>(std::move(answered))](Result<void> r) {
                       answered->set_value(std::move(r));
                     });
  return result.get();
}

Result<void> session_resize(Context& ctx, const Uuid& id, std::uint16_t cols, std::uint16_t rows) {
  auto session = ctx.registry.get(id);
  if (!session) return fail(std::string(kSessionNotFound));
  return session->pty().resize(cols, rows);
}

Result<void> session_kill(Context& ctx, const Uuid& id) {
  auto session = ctx.registry.remove(id);
  if (!session) return fail(std::string(kSessionNotFound));
  (void)session->pty().write(agents::contract::kInterrupt);
  // A program that ignores the interrupt would otherwise run, unseen, until the application
  // quits.
  escalate(*ctx.runtime, std::move(session), ctx.kill_grace, 0);
  return ok();
}

}  // namespace korvane::session
