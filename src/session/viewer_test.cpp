#include "session/viewer.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <atomic>
#include <random>
#include <thread>

#include "session/detector.hpp"

namespace korvane::session {
namespace {

Chunk chunk(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// A viewer of `bus` as the session commands build one: a resync takes a fresh replay of the
// same bus while `alive` holds.
// Without `resubscribable` the feed holds no copy of the bus, which can then close.
ViewerFeed feed_of(const OutputBus& bus, std::shared_ptr<std::atomic<bool>> alive = nullptr,
                   bool resubscribable = true) {
  auto [snap, sub] = bus.snapshot_and_subscribe();
  EXPECT_TRUE(snap.empty());
  if (!resubscribable) return ViewerFeed("test", std::move(sub), nullptr);
  return ViewerFeed("test", std::move(sub), [bus, alive]() -> std::optional<std::pair<std::string, Subscription>> {
    if (alive && !*alive) return std::nullopt;
    return bus.snapshot_and_subscribe();
  });
}

// What a terminal that obeys the reset shows: the bytes since the last resync.
struct Reconstruction {
  std::string bytes;
  void take(const ViewerFrame& f) {
    switch (f.kind) {
      case ViewerFrame::Kind::Live:
        bytes += f.bytes;
        break;
      case ViewerFrame::Kind::Resync:
        ASSERT_TRUE(f.bytes.starts_with(kTerminalReset));
        bytes = f.bytes.substr(kTerminalReset.size());
        break;
    }
  }
  std::string screen() const {
    Detector d;
    (void)d.feed(bytes);
    return d.grid().flatten();
  }
};

std::string screen_of(const std::string& bytes) {
  Detector d;
  (void)d.feed(bytes);
  return d.grid().flatten();
}

TEST(ViewerFeed, APendingBacklogGoesOutInLargeFramesInOrder) {
  OutputBus bus;
  auto feed = feed_of(bus);
  std::string all;
  for (int i = 0; i < 100; ++i) {
    std::string c = fmt::format("{:07}|", i) + std::string(7992, static_cast<char>('a' + i % 26));
    all += c;
    bus.push(chunk(std::move(c)));
  }
  std::string got;
  int frames = 0;
  while (auto f = feed.next()) {
    EXPECT_EQ(f->kind, ViewerFrame::Kind::Live);
    EXPECT_LE(f->bytes.size(), kViewerFrameBytes);
    got += f->bytes;
    ++frames;
  }
  EXPECT_EQ(got, all);
  EXPECT_EQ(frames, 4) << "800,000 bytes in frames of at most 256 KiB";
  EXPECT_FALSE(feed.ended());
  EXPECT_EQ(feed.resyncs(), 0u);
}

// A viewer that stopped reading while the program printed far past the bound gets one frame that
// resets its terminal and replays the buffer as a fresh attach would, then goes on live: what it
// shows equals a fresh attach, byte for byte and on screen.
TEST(ViewerFeed, AStalledViewerIsResetToWhatAFreshAttachShows) {
  OutputBus bus;
  auto feed = feed_of(bus);
  Reconstruction view;
  int line = 0;
  auto print = [&](int lines) {
    std::string c;
    for (int i = 0; i < lines; ++i) c += fmt::format("line {:06} {}\r\n", line++, std::string(60, '.'));
    bus.push(chunk(std::move(c)));
  };
  print(10);
  while (auto f = feed.next()) view.take(*f);  // it was keeping up
  for (int i = 0; i < 700; ++i) print(100);    // then stopped reading: ~5 MB
  EXPECT_LE(bus.held_bytes(), OutputBus::kPendingBound + 8192);

  // It skips until the output has paused, and asks to be woken then.
  std::vector<ViewerFeed::Clock::duration> asked;
  feed.set_wake_later([&](ViewerFeed::Clock::duration d) { asked.push_back(d); });
  const auto t0 = ViewerFeed::Clock::now();
  EXPECT_FALSE(feed.next(kViewerFrameBytes, t0));
  EXPECT_TRUE(feed.skipping());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], kResyncAfterQuiet);
  auto f = feed.next(kViewerFrameBytes, t0 + kResyncAfterQuiet);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, ViewerFrame::Kind::Resync);
  EXPECT_EQ(f->bytes, std::string(kTerminalReset) + bus.snapshot()) << "the reset and the replay travel as one frame";
  EXPECT_EQ(feed.resyncs(), 1u);
  view.take(*f);
  print(3);
  while (auto g = feed.next()) view.take(*g);
  EXPECT_EQ(view.bytes, bus.snapshot());
  EXPECT_EQ(view.screen(), screen_of(bus.snapshot()));
  EXPECT_NE(view.screen().find(fmt::format("line {:06}", line - 1)), std::string::npos);
}

// A viewer that cannot keep up with a flood: it takes at most a window's worth every 200 ms
// while the program prints 400 KB every 10 ms for three seconds, then stops. It is resynchronised
// once a second while the flood goes on (it used to be each time it looked, 14 times here) and
// once more when the flood is over, and then shows the program's last screen.
TEST(ViewerFeed, AViewerThatCannotKeepUpSkipsToTheLiveScreenOnceASecond) {
  using namespace std::chrono_literals;
  struct Row {
    const char* name;
    bool wake_later;
    std::uint64_t at_most;
  };
  for (const Row row : {Row{"skipping", true, 3}, Row{"without a timer: at once", false, 100}}) {
    SCOPED_TRACE(row.name);
    OutputBus bus;
    auto feed = feed_of(bus);
    std::vector<ViewerFeed::Clock::time_point> due;
    auto t = ViewerFeed::Clock::now();
    if (row.wake_later) feed.set_wake_later([&](ViewerFeed::Clock::duration d) { due.push_back(t + d); });
    Reconstruction view;
    int line = 0;
    auto print = [&](std::size_t bytes) {
      std::string c;
      while (c.size() < bytes) c += fmt::format("line {:06} {}\r\n", line++, std::string(60, '.'));
      bus.push(chunk(std::move(c)));
    };
    auto look = [&] {
      std::size_t taken = 0;
      while (taken < kViewerInFlight) {
        auto f = feed.next(kViewerFrameBytes, t);
        if (!f) break;
        taken += f->bytes.size();
        view.take(*f);
      }
    };
    std::uint64_t during = 0;
    for (int tick = 0; tick < 300; ++tick, t += 10ms) {
      print(400'000);
      if (tick % 20 == 0) look();
      // The timer it asked for.
      if (!due.empty() && t >= due.front()) {
        due.erase(due.begin());
        look();
      }
    }
    during = feed.resyncs();
    EXPECT_LE(during, row.at_most) << "resyncs while the flood went on";
    if (row.wake_later) {
      EXPECT_GE(during, 2u);
    } else {
      EXPECT_GE(during, 10u);
    }
    for (int i = 0; i < 20 && (feed.skipping() || !due.empty()); ++i, t += 10ms) {
      if (!due.empty() && t >= due.front()) due.erase(due.begin());
      look();
    }
    look();
    EXPECT_FALSE(feed.skipping());
    EXPECT_EQ(view.screen(), screen_of(bus.snapshot())) << "the last screen, after " << feed.resyncs() << " resyncs";
  }
}

TEST(ViewerFeed, EndsWithTheBusOrWhenTheSessionIsGoneAtAResync) {
  struct Row {
    const char* name;
    bool overrun;
  };
  for (const Row row : {Row{"bus closed", false}, Row{"gone at the resync", true}}) {
    SCOPED_TRACE(row.name);
    auto bus = std::make_unique<OutputBus>();
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto feed = feed_of(*bus, alive, row.overrun);
    if (row.overrun) {
      for (std::size_t i = 0; i <= OutputBus::kPendingBound / 8192; ++i) bus->push(chunk(std::string(8192, 'o')));
      *alive = false;
      EXPECT_FALSE(feed.next());
      EXPECT_TRUE(feed.ended());
      continue;
    }
    bus->push(chunk("last words"));
    bus.reset();
    auto f = feed.next();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bytes, "last words") << "what was gathered before the end still goes out";
    EXPECT_TRUE(feed.ended());
    EXPECT_FALSE(feed.next());
  }
}

// A pusher that never waits and a viewer that stalls at random moments: every stretch between
// two resyncs is a run of consecutive records, each resync starts at a record boundary of the
// buffer, and the viewer ends with exactly the buffer's last record.
TEST(ViewerFeed, NoByteIsLostOrDoubledAcrossResyncs) {
  OutputBus bus;
  auto feed = feed_of(bus);
  // The loop below looks again at once: it needs no timer, only the skipping.
  feed.set_wake_later([](ViewerFeed::Clock::duration) {});
  constexpr int kRecords = 1'500'000;  // 12 MB of 8-byte records
  std::atomic<bool> done{false};
  std::atomic<int> pushed{0};
  std::thread pusher([&] {
    std::string c;
    for (int i = 0; i < kRecords; ++i) {
      c += fmt::format("{:07}|", i);
      if (c.size() >= 4096 || i + 1 == kRecords) {
        bus.push(chunk(std::exchange(c, {})));
        pushed = i + 1;
      }
    }
    done = true;
  });
  std::mt19937 rng(7);
  int expected = -1;  // the next record the viewer must see, -1 before the first
  int failures = 0;
  auto check = [&](std::string_view bytes, bool fresh) {
    if (bytes.size() % 8 != 0) ++failures;
    for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      const int n = std::stoi(std::string(bytes.substr(at, 7)));
      if (!fresh && expected >= 0 && n != expected) ++failures;
      fresh = false;
      expected = n + 1;
    }
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!(done && expected == kRecords) && std::chrono::steady_clock::now() < give_up) {
    auto f = feed.next();
    if (!f) {
      std::this_thread::yield();
      continue;
    }
    const bool resync = f->kind == ViewerFrame::Kind::Resync;
    check(resync ? std::string_view(f->bytes).substr(kTerminalReset.size()) : std::string_view(f->bytes), resync);
    // Now and then a stall that lasts until the pusher has passed the bound (a cue, not a
    // sleep), now and then a short one.
    if (rng() % 32 == 0) {
      const int until = pushed + static_cast<int>(OutputBus::kPendingBound / 8) + 1000;
      while (!done && pushed < until) std::this_thread::yield();
    } else if (rng() % 8 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    }
    if (failures) break;
  }
  pusher.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(expected, kRecords);
  EXPECT_GE(feed.resyncs(), 1u) << "no stall passed the bound: the test proves nothing";
}

}  // namespace
}  // namespace korvane::session
