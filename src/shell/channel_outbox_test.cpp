/*
 * Checks the outbox against the exact bytes a pull should return and the answers add should give.
 * Each test builds its own outbox, with a limit too large to matter except where dropping is the
 * subject, and compares whole answers, so a wrong order, length or leftover frame fails it.
 */
#include "shell/channel_outbox.hpp"

#include <gtest/gtest.h>

namespace korvane::shell {
namespace {

using Added = ChannelOutbox::Added;

// Writes the block header by itself instead of through the outbox's code, so a change to the byte
// order or header there shows up as a difference.
std::string block(std::uint32_t channel, const std::string& frames) {
  std::string out;
  for (std::uint32_t n : {channel, static_cast<std::uint32_t>(frames.size())})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  return out + frames;
}

// The frame comes from append_frames itself: the tests using it pin down which frames arrive and
// in what order, not the layout of a frame.
std::string bytes_frame(const std::string& data) {
  std::string out;
  app::ChannelItem item{app::ChannelItem::Kind::Bytes, data};
  append_frames(out, std::span(&item, 1));
  return out;
}

TEST(ChannelOutbox, ThePageIsToldOncePerPullWhateverTheChannel) {
  ChannelOutbox box(1 << 20);
  app::ChannelItem a{app::ChannelItem::Kind::Bytes, "a"};
  EXPECT_EQ(box.add(3, std::span(&a, 1)), Added::Notify);
  EXPECT_EQ(box.add(5, std::span(&a, 1)), Added::Waiting);
  EXPECT_EQ(box.add(3, std::span(&a, 1)), Added::Waiting);
  std::vector<std::uint64_t> read;
  box.take({}, read);
  // The pull in between reset the notice, so the same call that answered Waiting before now
  // answers Notify.
  EXPECT_EQ(box.add(5, std::span(&a, 1)), Added::Notify);
  // Nothing to say is no reason to tell the page.
  ChannelOutbox quiet(1 << 20);
  EXPECT_EQ(quiet.add(2, {}), Added::Waiting);
  EXPECT_EQ(quiet.take({}, read), "");
}

TEST(ChannelOutbox, OnePullHandsOverEveryChannelButTheBusyOnes) {
  ChannelOutbox box(1 << 20);
  app::ChannelItem items[] = {{app::ChannelItem::Kind::Bytes, "ab"}, {app::ChannelItem::Kind::Json, "1"}};
  app::ChannelItem more{app::ChannelItem::Kind::Bytes, "c"};
  box.add(9, items);
  box.add(2, std::span(&more, 1));
  box.add(4, std::span(&more, 1));
  // A second add for channel 9, after others were queued, shows that its frames join the earlier
  // ones in a single block.
  box.add(9, std::span(&more, 1));
  std::string frames9;
  append_frames(frames9, items);
  frames9 += bytes_frame("c");

  std::vector<std::uint64_t> read;
  const std::uint64_t busy[] = {4, 7};
  // In channel order; the busy channel with frames waiting says so with an empty block, the busy
  // one without frames is not named at all.
  EXPECT_EQ(box.take(busy, read), block(2, bytes_frame("c")) + block(4, "") + block(9, frames9));
  EXPECT_EQ(read, (std::vector<std::uint64_t>{2, 9}));

  // The busy channel's frames stayed, in order, for the pull after it is done.
  app::ChannelItem last{app::ChannelItem::Kind::Bytes, "d"};
  // Channel 4 already had a frame waiting, yet the answer is Notify: what counts is whether a wake
  // was asked for since the last pull.
  EXPECT_EQ(box.add(4, std::span(&last, 1)), Added::Notify);
  read.clear();
  EXPECT_EQ(box.take({}, read), block(4, bytes_frame("c") + bytes_frame("d")));
  EXPECT_EQ(read, (std::vector<std::uint64_t>{4}));
  read.clear();
  EXPECT_EQ(box.take({}, read), "");
  EXPECT_TRUE(read.empty());
}

TEST(ChannelOutbox, GivesUpOnAChannelNobodyReads) {
  // The limit counts the 5 header bytes and holds for each channel alone. One big item takes 17 of
  // the 20 bytes and stays; a second makes 34, and the channel's whole backlog goes, so the pull
  // below finds only channel 1 with its 6 bytes.
  ChannelOutbox box(20);
  app::ChannelItem big{app::ChannelItem::Kind::Bytes, std::string(12, 'x')};
  app::ChannelItem small{app::ChannelItem::Kind::Bytes, "y"};
  EXPECT_EQ(box.add(1, std::span(&small, 1)), Added::Notify);
  EXPECT_EQ(box.add(2, std::span(&big, 1)), Added::Waiting);
  EXPECT_EQ(box.add(2, std::span(&big, 1)), Added::Dropped);
  // A channel the page cannot have numbered.
  EXPECT_EQ(box.add(std::uint64_t{1} << 32, std::span(&small, 1)), Added::Dropped);
  std::vector<std::uint64_t> read;
  EXPECT_EQ(box.take({}, read), block(1, bytes_frame("y")));
  // A new page starts with nothing waiting.
  box.add(1, std::span(&small, 1));
  box.clear();
  EXPECT_EQ(box.take({}, read), "");
  EXPECT_EQ(box.add(1, std::span(&small, 1)), Added::Notify);
}

TEST(ChannelOutbox, BusyListsAreNumbersSeparatedByCommas) {
  struct Case {
    const char* text;
    std::optional<std::vector<std::uint64_t>> want;
  };
  const Case cases[] = {
      {"", std::vector<std::uint64_t>{}},
      {"7", std::vector<std::uint64_t>{7}},
      {"3,12,4294967295", std::vector<std::uint64_t>{3, 12, 4294967295u}},
      {"3,", std::nullopt},
      {",3", std::nullopt},
      {"3,,4", std::nullopt},
      {"3;4", std::nullopt},
      {"-1", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  // The long number is refused for its length, before its value could wrap around to a valid one.
  // The text is printed on failure because the loop shares one line for all cases.
  for (const auto& c : cases) EXPECT_EQ(parse_channel_list(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace korvane::shell
