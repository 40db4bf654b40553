#include "session/bus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

namespace korvane::session {
namespace {

Chunk chunk(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

std::string recv_chunk(Subscription& sub) {
  Received r;
  EXPECT_TRUE(sub.try_recv(r));
  auto* c = std::get_if<Chunk>(&r);
  EXPECT_NE(c, nullptr);
  return c ? **c : std::string();
}

TEST(OutputBus, TrimsOnlyStrictlyPastTheLimit) {
  OutputBus bus;
  bus.push(chunk(std::string(1'499'999, 'a')));
  bus.push(chunk("b"));
  EXPECT_EQ(bus.snapshot().size(), 1'500'000u);  // exactly at the limit: kept whole
  bus.push(chunk("c"));
  const std::string s = bus.snapshot();
  ASSERT_EQ(s.size(), 1'000'000u);
  EXPECT_EQ(s.substr(s.size() - 2), "bc");
}

TEST(OutputBus, AnEightKilobyteChunkOnTopOfAFullBufferLeavesTheLastMillion) {
  OutputBus bus;
  std::string first(1'499'000, 'x');
  bus.push(chunk(first));
  std::string last;
  for (int i = 0; i < 8192; ++i) last.push_back(static_cast<char>('0' + i % 10));
  bus.push(chunk(last));
  const std::string s = bus.snapshot();
  ASSERT_EQ(s.size(), 1'000'000u);
  EXPECT_EQ(s, (first + last).substr(1'507'192 - 1'000'000));
}

TEST(OutputBus, SnapshotAndStreamSplitAtTheSubscription) {
  OutputBus bus;
  bus.push(chunk("one"));  // no subscriber: still in the buffer
  auto [snap, sub] = bus.snapshot_and_subscribe();
  EXPECT_EQ(snap, "one");
  bus.push(chunk("two"));
  EXPECT_EQ(recv_chunk(sub), "two");
  Received r;
  EXPECT_FALSE(sub.try_recv(r));
}

TEST(OutputBus, SharedChunksAreNotCopiedPerSubscriber) {
  OutputBus bus;
  auto [s1, a] = bus.snapshot_and_subscribe();
  auto [s2, b] = bus.snapshot_and_subscribe();
  auto c = chunk("shared");
  bus.push(c);
  Received ra, rb;
  ASSERT_TRUE(a.try_recv(ra));
  ASSERT_TRUE(b.try_recv(rb));
  EXPECT_EQ(std::get<Chunk>(ra).get(), c.get());
  EXPECT_EQ(std::get<Chunk>(rb).get(), c.get());
}

// A subscriber that stops receiving must neither slow the pusher nor hold the session's output
// without bound: past the pending bound it loses what it had pending, in one notice that counts
// the chunks and bytes, and then receives what comes after.
TEST(OutputBus, ASlowSubscriberLagsAloneAndHoldsNoMoreThanTheBound) {
  OutputBus bus;
  auto [s1, slow] = bus.snapshot_and_subscribe();
  auto [s2, fast] = bus.snapshot_and_subscribe();
  const std::string block(8192, 'z');
  const std::size_t blocks = 3 * OutputBus::kPendingBound / block.size();
  std::size_t max_held = 0;
  for (std::size_t i = 0; i < blocks; ++i) {
    bus.push(chunk(block));
    EXPECT_EQ(recv_chunk(fast).size(), block.size());
    max_held = std::max(max_held, bus.held_bytes());
  }
  EXPECT_LE(max_held, OutputBus::kPendingBound + block.size());
  bus.push(chunk("after"));
  EXPECT_EQ(recv_chunk(fast), "after");
  Received r;
  ASSERT_TRUE(slow.try_recv(r));
  ASSERT_TRUE(std::holds_alternative<Lagged>(r));
  const auto lag = std::get<Lagged>(r);
  // What it still receives and what it lost add up to everything pushed, chunk for chunk.
  std::size_t received = 0, received_bytes = 0;
  while (slow.try_recv(r)) {
    ASSERT_TRUE(std::holds_alternative<Chunk>(r));
    ++received;
    received_bytes += std::get<Chunk>(r)->size();
  }
  EXPECT_EQ(lag.skipped + received, blocks + 1);
  EXPECT_EQ(lag.bytes + received_bytes, blocks * block.size() + 5);
  EXPECT_TRUE(bus.snapshot().ends_with(block + "after")) << "the replay buffer does not depend on subscribers";
}

TEST(OutputBus, SubscriptionsCloseWhenTheLastHandleGoesButDrainFirst) {
  auto bus = std::make_unique<OutputBus>();
  auto [snap, sub] = bus->snapshot_and_subscribe();
  bus->push(chunk("last words"));
  OutputBus copy = *bus;
  bus.reset();
  Received r;
  EXPECT_TRUE(sub.try_recv(r));
  EXPECT_EQ(*std::get<Chunk>(r), "last words");
  EXPECT_FALSE(sub.try_recv(r));  // a copy still lives
  { OutputBus gone = std::move(copy); }
  EXPECT_TRUE(std::holds_alternative<Closed>(sub.recv()));
}

TEST(OutputBus, NotifyFiresForWhatArrivedBeforeItWasSet) {
  OutputBus bus;
  auto [snap, sub] = bus.snapshot_and_subscribe();
  bus.push(chunk("early"));
  int calls = 0;
  sub.set_notify([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  bus.push(chunk("later"));
  EXPECT_EQ(calls, 2);
}

// Writers push numbered chunks while readers subscribe at random moments: across snapshot and
// stream every reader sees each byte exactly once, in order, or a lagged notice that accounts
// for exactly the chunks it lost.
TEST(OutputBus, ConcurrentSubscribersSeeEveryByteExactlyOnce) {
  OutputBus bus;
  constexpr int kChunks = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kChunks; ++i) {
      char buf[16];
      const int n = std::snprintf(buf, sizeof buf, "%07d|", i);
      bus.push(chunk(std::string(buf, static_cast<std::size_t>(n))));
      if (i % 512 == 0) std::this_thread::yield();
    }
    done = true;
  });

  std::vector<std::thread> readers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937 rng(1234 + t);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
      auto [snap, sub] = bus.snapshot_and_subscribe();
      // Each record is 8 bytes; the snapshot holds whole records from 0 (no trim at this size).
      if (snap.size() % 8 != 0) ++failures;
      int expected = static_cast<int>(snap.size() / 8);
      if (!snap.empty() && std::stoi(snap.substr(snap.size() - 8, 7)) != expected - 1) ++failures;
      while (expected < kChunks) {
        Received r;
        if (!sub.recv_for(r, 5000)) {
          ++failures;
          return;
        }
        if (auto* lag = std::get_if<Lagged>(&r)) {
          expected += static_cast<int>(lag->skipped);
          continue;
        }
        if (std::holds_alternative<Closed>(r)) break;
        const auto& c = *std::get<Chunk>(r);
        if (std::stoi(c.substr(0, 7)) != expected) {
          ++failures;
          return;
        }
        ++expected;
        if (rng() % 4096 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (expected != kChunks) ++failures;
    });
  }
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace korvane::session
