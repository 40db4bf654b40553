#pragma once
// Carrying a session's terminal output to one bridge client: the frame format and the bounds of
// a connection's outgoing queue.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/uuid.hpp"

namespace korvane::mobile {

/// Queued bytes beyond which the client is taken to be gone and the connection is closed. Only
/// replies can get there: the output pump queues no more once the viewers' window is full
/// (session/viewer.hpp), and a history frame is far smaller than the difference.
inline constexpr std::size_t kQueueHardLimit = 16 * 1024 * 1024;

/// The text of an output frame: {"data":<Base64>,"history":<bool>,"sessionId":<id>,"type":"output"}.
std::string output_frame(const Uuid& session_id, std::string_view bytes, bool history);

}  // namespace korvane::mobile
