/*
 * Lets one agent session list the others, read a screen, type into a session, wait for it to
 * settle and find its working folder. Ids arrive as text; read, send and wait resolve them through
 * lookup, whose error they pass on. Read rebuilds the screen from the replay buffer, while the
 * status it reports is the stored one. Wait polls the session's status on the caller's thread,
 * first giving an idle session time to start and then waiting for it to settle. No state is kept
 * here between calls: what persists lives in the registry and its sessions.
 */
#include "session/orchestrate.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "agents/contract.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "session/detector.hpp"

namespace korvane::orchestrate {

using nlohmann::json;
using session::SessionStatus;

namespace {

std::string agent_text(session::AgentKind kind) { return kind == session::AgentKind::Codex ? "codex" : "claude"; }

// An absent value becomes JSON null, so its key is still present in the result.
json optional_text(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// The lines from the first to the last that hold more than white space.
std::string trim_blank_lines(std::string_view screen) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // Splits on newlines. The piece after the last newline is kept too, so empty input gives one
  // empty line rather than none.
  for (;;) {
    const auto nl = screen.find('\n', pos);
    lines.push_back(screen.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  auto blank = [](std::string_view l) { return text::trim(l).empty(); };
  const auto first = std::find_if_not(lines.begin(), lines.end(), blank);
  if (first == lines.end()) return "";
  // The base of the reverse iterator points one past the last non-blank line, so first to last is
  // a half-open range. "\n  a\n\nb\n\n" gives "  a\n\nb": inner blank lines and indentation stay.
  const auto last = std::find_if_not(lines.rbegin(), lines.rend(), blank).base();
  std::string out;
  for (auto it = first; it != last; ++it) {
    if (it != first) out += '\n';
    out.append(*it);
  }
  return out;
}

// Ended sessions count as settled too; otherwise a wait on one would run to its deadline.
bool settled(SessionStatus s) {
  switch (s) {
    case SessionStatus::AwaitingInput:
    case SessionStatus::AwaitingApproval:
    case SessionStatus::Error:
    case SessionStatus::Exited:
      return true;
    case SessionStatus::Starting:
    case SessionStatus::Running:
      return false;
  }
  return false;
}

}  // namespace

// Uuid::parse decides which spellings are accepted, and both error texts repeat the id as the
// caller wrote it.
Result<std::shared_ptr<session::Session>> lookup(const session::Registry& registry, std::string_view id) {
  const auto uuid = Uuid::parse(id);
  if (!uuid) return fail("session id が不正です: " + std::string(id));
  auto s = registry.get(*uuid);
  if (!s) return fail("そのセッションは居ません: " + std::string(id));
  return s;
}

json list(const session::Registry& registry, std::optional<std::string_view> caller_id) {
  std::vector<json> entries;
  for (const auto& s : registry.list()) {
    const auto meta = s->meta();
    // Only a parent hides a session. One that another session spawned, but that has no parent, is
    // listed with its spawnedBy filled in.
    if (meta.parent_id) continue;
    // isSelf compares the id texts exactly, so a caller id in another spelling marks no entry.
    entries.push_back({{"id", meta.id},
                       {"label", meta.label},
                       {"cwd", meta.cwd},
                       {"agent", agent_text(meta.agent_kind)},
                       {"status", session::to_json_text(meta.status)},
                       {"isSelf", caller_id && *caller_id == meta.id},
                       {"spawnedBy", optional_text(meta.spawned_by)}});
  }
  // Compares bytes, so "Zulu" sorts before "alpha"; the stable sort keeps sessions with equal
  // labels in registry order.
  std::stable_sort(entries.begin(), entries.end(), [](const json& a, const json& b) {
    return a["label"].get_ref<const std::string&>() < b["label"].get_ref<const std::string&>();
  });
  return {{"sessions", entries}};
}

Result<json> read(const session::Registry& registry, std::string_view id) {
  auto s = lookup(registry, id);
  if (!s) return fail(s.error());
  const std::string replay = (*s)->bus().snapshot_and_subscribe().first;
  // A new detector starts from a blank screen and replays the output into it, leaving the session
  // itself untouched. What feed returns is ignored because the status is taken from meta() below.
  session::Detector detector;
  (void)detector.feed(replay);
  const auto meta = (*s)->meta();
  return json{{"agent", agent_text(meta.agent_kind)},
              {"id", std::string(id)},
              {"label", meta.label},
              {"screen", trim_blank_lines(detector.grid().flatten())},
              {"status", session::to_json_text(meta.status)}};
}

Result<json> send(const session::Registry& registry, std::string_view id, std::string_view text, bool submit,
                  std::optional<std::string_view> caller_id, const Timing& timing) {
  static constexpr std::string_view kSelf = "自分自身には送れません (無限ループになります)";
  // Comparing the texts before the lookup refuses a caller's own id even when it is not a valid
  // UUID.
  if (caller_id && *caller_id == id) return fail(std::string(kSelf));
  auto s = lookup(registry, id);
  if (!s) return fail(s.error());
  // The same id in another spelling (capitals, braces) is still the caller's own session.
  if (caller_id) {
    // A caller id that does not parse is not an error here; the send simply goes on.
    if (const auto caller = Uuid::parse(*caller_id); caller && *caller == (*s)->id()) return fail(std::string(kSelf));
  }
  const auto status = (*s)->status();
  if (status == SessionStatus::Error || status == SessionStatus::Exited)
    return fail("そのセッションは終了しています (status=" + std::string(session::diagnostic_name(status)) + ")");
  // Without submit the text stays on the program's input line, where a later send can add to it.
  if (auto w = (*s)->pty().write(text); !w) return fail(w.error());
  if (submit) {
    std::this_thread::sleep_for(timing.submit_pause);
    // If this write fails, the text is already typed but the input is not recorded as the agent's.
    if (auto w = (*s)->pty().write(agents::contract::kSubmit); !w) return fail(w.error());
    (*s)->note_user_input(session::InputOrigin::Agent);
  }
  return json{{"id", std::string(id)}, {"ok", true}, {"submitted", submit}};
}

Result<json> wait(const session::Registry& registry, std::string_view id, std::uint64_t timeout_secs,
                  const Timing& timing) {
  auto found = lookup(registry, id);
  if (!found) return fail(found.error());
  const auto& s = *found;
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  // Capping before the conversion also keeps a huge timeout from overflowing the deadline. With
  // the default Timing, 1000 becomes 600 seconds.
  const auto limit = std::min<std::uint64_t>(timeout_secs, static_cast<std::uint64_t>(timing.longest_wait.count()));
  const auto deadline = start + std::chrono::seconds(limit);
  const auto grace_end = start + timing.start_grace;

  bool ever_ran = false;
  // A session that was just given input may still show its old idle status, so a settled status is
  // not believed until the grace has passed or the session is seen working.
  for (;;) {
    const auto now = clock::now();
    // Tested before the status is read, so with a timeout of 0 everRan stays false even for a
    // running session.
    if (now >= grace_end || now >= deadline) break;
    const auto status = s->status();
    if (status == SessionStatus::Starting || status == SessionStatus::Running) {
      ever_ran = true;
      break;
    }
    // An ended session will not start working, so the rest of the grace is skipped.
    if (status == SessionStatus::Error || status == SessionStatus::Exited) break;
    std::this_thread::sleep_for(timing.poll);
  }

  SessionStatus status;
  bool timed_out = false;
  for (;;) {
    status = s->status();
    // Tested before the deadline, so a session that is settled when time runs out is not reported
    // as timed out, and a timeout of 0 still gets one look.
    if (settled(status)) break;
    if (clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(timing.poll);
  }
  const auto waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
  // The timed-out answer leaves out approvalTool and inputOrigin.
  if (timed_out)
    return json{{"everRan", ever_ran},
                {"id", std::string(id)},
                {"status", session::to_json_text(status)},
                {"timedOut", true},
                {"waitedMs", waited_ms}};
  return json{{"approvalTool", optional_text(s->approval_tool())},
              {"everRan", ever_ran},
              {"id", std::string(id)},
              {"inputOrigin", session::to_json_text(s->input_origin())},
              {"status", session::to_json_text(status)},
              {"timedOut", false},
              {"waitedMs", waited_ms}};
}

// Malformed and unknown ids give the same empty answer, so the error texts of lookup are not
// needed.
std::optional<std::string> cwd_of(const session::Registry& registry, std::string_view id) {
  const auto uuid = Uuid::parse(id);
  if (!uuid) return std::nullopt;
  const auto s = registry.get(*uuid);
  if (!s) return std::nullopt;
  return s->meta().cwd;
}

}  // namespace korvane::orchestrate
