#pragma once
// Carrying a session's terminal output to one bridge client: the frame format and the bounds of
// a connection's outgoing queue.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/uuid.hpp"

namespace korvane::mobile {

/// Bytes of queued messages above which the output pump stops queuing frames for a client that
/// does not read; it picks up again, with a fresh history frame, once the queue has drained.
inline constexpr std::size_t kQueueSoftLimit = 4 * 1024 * 1024;
/// Queued bytes at or below which a stalled pump resumes.
inline constexpr std::size_t kQueueResumeAt = 1024 * 1024;
/// Queued bytes beyond which the client is taken to be gone and the connection is closed. Only
/// replies can get there, since the pump stops at the soft limit and a history frame is smaller
/// than the difference.
inline constexpr std::size_t kQueueHardLimit = 16 * 1024 * 1024;

/// The text of an output frame: {"data":<Base64>,"history":<bool>,"sessionId":<id>,"type":"output"}.
std::string output_frame(const Uuid& session_id, std::string_view bytes, bool history);

}  // namespace korvane::mobile
