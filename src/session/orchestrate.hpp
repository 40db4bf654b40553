#pragma once
// How one agent session looks at and drives the others: list, read a screen, type, wait until a
// session settles, and find a session's working folder. Called by the MCP host on its
// connection threads; every operation runs on the caller's thread and may block it (a submitted
// send for 1.5 s, a wait up to its limit). Results are JSON values (keys in byte order);
// failures are the Japanese texts the agent sees.
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "session/registry.hpp"

namespace korvane::orchestrate {

/// The waits of send and wait.
struct Timing {
  std::chrono::seconds longest_wait{600};
  std::chrono::milliseconds start_grace{10'000};
  std::chrono::milliseconds poll{300};
  std::chrono::milliseconds submit_pause{1500};
};

/// Parses the id and finds its session: "session id が不正です: {}" / "そのセッションは居ません: {}".
Result<std::shared_ptr<session::Session>> lookup(const session::Registry& registry, std::string_view id);

/// {"sessions": [...]}: every session without a parent, sorted by label bytes.
nlohmann::json list(const session::Registry& registry, std::optional<std::string_view> caller_id);

/// {"agent", "id", "label", "screen", "status"}: the screen rebuilt from the whole replay buffer.
Result<nlohmann::json> read(const session::Registry& registry, std::string_view id);

/// Types `text` into the session; with `submit`, a carriage return follows after a pause and the
/// input is recorded as the agent's. Refuses the caller's own session and finished ones.
Result<nlohmann::json> send(const session::Registry& registry, std::string_view id, std::string_view text, bool submit,
                            std::optional<std::string_view> caller_id, const Timing& timing = {});

/// Waits until the session has settled (idle, asking, or ended) or `timeout_secs` (at most 600)
/// have passed.
Result<nlohmann::json> wait(const session::Registry& registry, std::string_view id, std::uint64_t timeout_secs,
                            const Timing& timing = {});

/// The working folder of a registered session; nothing for a malformed or unknown id.
std::optional<std::string> cwd_of(const session::Registry& registry, std::string_view id);

}  // namespace korvane::orchestrate
