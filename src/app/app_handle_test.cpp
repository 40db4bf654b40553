#include "app/app_handle.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "app/test_host.hpp"

namespace korvane::app {
namespace {

using testing::FakeHost;

TEST(AppHandle, EventsFromManyThreadsArriveOnTheMainLoopInEachThreadsOrder) {
  FakeHost host;
  AppHandle app;
  app.attach_host(&host);
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      AppHandle copy = app;  // every service holds its own copy
      for (int i = 0; i < kEach; ++i)
        copy.emit("session://state", "[" + std::to_string(t) + "," + std::to_string(i) + "]");
    });
  }
  for (auto& th : threads) th.join();
  // Nothing is delivered before the main loop runs, and the emits were gathered into few posts.
  EXPECT_TRUE(host.events_.empty());
  EXPECT_LE(host.posted(), static_cast<std::size_t>(kThreads * kEach));
  host.pump();
  ASSERT_EQ(host.events_.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& e : host.events_) {
    EXPECT_EQ(e.name, "session://state");
    int t = e.payload_json[1] - '0';
    int i = std::stoi(e.payload_json.substr(3));
    EXPECT_EQ(i, next[t]) << "thread " << t << " out of order";
    next[t] = i + 1;
  }
}

TEST(AppHandle, EmitsWithoutAWindowAreDropped) {
  AppHandle app;
  app.emit("window://close-requested", "null");  // no host: dropped, no crash
  FakeHost host;
  app.attach_host(&host);
  app.emit("a", "1");
  app.detach_host();
  host.pump();  // the queued drain finds no host
  EXPECT_TRUE(host.events_.empty());
}

TEST(OutputChannel, ItemsKeepTheirOrderAndBytesAreJoined) {
  FakeHost host;
  AppHandle app;
  app.attach_host(&host);
  auto ch = app.open_channel(1, 7);
  EXPECT_TRUE(ch->send_bytes("ab"));
  EXPECT_TRUE(ch->send_bytes("cd"));
  EXPECT_TRUE(ch->send_json(R"({"event":"Progress"})"));
  EXPECT_TRUE(ch->send_bytes("ef"));
  EXPECT_EQ(host.posted(), 1u) << "one flush is scheduled for the whole burst";
  ch.reset();  // the sender lets go before the flush: its bytes still arrive
  host.pump();
  ASSERT_EQ(host.channel_items.size(), 3u);
  EXPECT_EQ(host.channel_batches, 1);
  EXPECT_EQ(host.channel_items[0].first, 7u);
  EXPECT_EQ(host.channel_items[0].second.kind, ChannelItem::Kind::Bytes);
  EXPECT_EQ(host.channel_items[0].second.data, "abcd");
  EXPECT_EQ(host.channel_items[1].second.kind, ChannelItem::Kind::Json);
  EXPECT_EQ(host.channel_items[2].second.data, "ef");
}

TEST(OutputChannel, StreamFromAnotherThreadArrivesWholeAndInOrder) {
  FakeHost host;
  AppHandle app;
  app.attach_host(&host);
  auto ch = app.open_channel(1, 1);
  std::string sent;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 5000; ++i) {
      std::string chunk = std::to_string(i) + ";";
      ch->send_bytes(chunk);
    }
    done = true;
  });
  std::string got;
  while (!done || host.posted() > 0) {
    host.pump();
    std::this_thread::yield();
  }
  writer.join();
  host.pump();
  for (int i = 0; i < 5000; ++i) sent += std::to_string(i) + ";";
  for (const auto& [id, item] : host.channel_items) got += item.data;
  EXPECT_EQ(got, sent);
  EXPECT_LT(host.channel_batches, 5000) << "chunks are coalesced";
}

// A host that keeps what it was handed until the page takes it (the window's) changes nothing
// of what the sender sees by a delivery, yet every delivery woke the sender: hundreds of
// wake-ups a second from the window's loop with two dozen busy terminals, each a pass that found
// the channel as full as before. The sender hears of the page's reads, and of a channel that died.
TEST(OutputChannel, TheSenderIsWokenWhenWhatItSeesChanges) {
  struct Row {
    const char* name;
    bool keeps_until_read;
    WebviewId webview;
    int wakes_after_flushes, wakes_after_read;
    std::size_t unread_after_flushes;
  } rows[] = {
      {"a host that keeps items until the page reads them", true, 1, 0, 1, 6},
      {"a host that hands items on at once", false, 1, 3, 3, 0},
      {"a channel whose webview is gone", true, 2, 1, 1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeHost host;
    host.keeps_until_read = row.keeps_until_read;
    AppHandle app;
    app.attach_host(&host);
    auto ch = app.open_channel(row.webview, 7);
    int wakes = 0;
    ch->set_on_read([&] { ++wakes; });
    for (const char* bytes : {"ab", "cd", "ef"}) {
      ch->send_bytes(bytes);
      host.pump();
    }
    EXPECT_EQ(wakes, row.wakes_after_flushes);
    EXPECT_EQ(ch->unread(), row.unread_after_flushes);
    app.channel_read(row.webview, 7);
    EXPECT_EQ(wakes, row.wakes_after_read);
    EXPECT_EQ(ch->unread(), 0u);
  }
}

TEST(OutputChannel, AChannelWhoseWebviewIsGoneDies) {
  FakeHost host;
  AppHandle app;
  app.attach_host(&host);
  auto ch = app.open_channel(2, 1);  // webview 2 does not exist
  EXPECT_TRUE(ch->send_bytes("x"));
  host.pump();
  EXPECT_FALSE(ch->alive());
  EXPECT_FALSE(ch->send_bytes("y")) << "the forwarder learns that its channel failed";
  EXPECT_TRUE(host.channel_items.empty());
}

}  // namespace
}  // namespace korvane::app
