#pragma once
// One task per session that feeds its output to a status detector, re-evaluates on a timer and
// after every submitted input, stores each change in the session and announces it.
#include <memory>

#include "base/clock.hpp"
#include "session/events.hpp"
#include "session/runtime.hpp"
#include "session/session.hpp"

namespace korvane::session {

struct DetectorOutput;

/// Starts the supervisor on the runtime and returns at once; nobody waits for it. It ends when
/// the program's exit code arrives (recorded with Session::set_exited) or the bus closes.
/// `clock` is what the detector reads.
void spawn_detector_supervisor(Runtime& runtime, std::shared_ptr<EventSink> sink, std::shared_ptr<Session> session,
                               SupervisorReceiver events, std::shared_ptr<const Clock> clock = SystemClock::shared());

/// The detector's output as the session stores it.
StatusUpdate to_update(const DetectorOutput& out);

}  // namespace korvane::session
