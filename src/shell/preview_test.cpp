/*
 * Checks the preview request handling and the bridge's script and wire formats by calling the
 * functions directly, with no window or server. Range cases run from a table, and addresses go out
 * through preview_uri and back through preview_path. Expected scripts and frames are spelled out
 * exactly, so a change of format has to be made here too.
 */
#include "shell/preview.hpp"

#include <gtest/gtest.h>

#include "shell/bridge_script.hpp"

namespace korvane::shell {
namespace {

TEST(DecideRange, SingleRangesAreClampedAndOthersAnsweredWhole) {
  constexpr std::uint64_t kSize = 1000;
  struct Row {
    const char* header;  // nullptr: no Range header
    RangeOutcome outcome;
    std::uint64_t first, last;
  } rows[] = {
      {nullptr, RangeOutcome::Whole, 0, 999},          {"bytes=0-99", RangeOutcome::Partial, 0, 99},
      {"bytes=500-", RangeOutcome::Partial, 500, 999}, {"bytes=-100", RangeOutcome::Partial, 900, 999},
      {"bytes=-5000", RangeOutcome::Partial, 0, 999},  {"bytes=990-5000", RangeOutcome::Partial, 990, 999},
      {" bytes=1-1 ", RangeOutcome::Partial, 1, 1},    {"bytes=1000-", RangeOutcome::Unsatisfiable, 0, 0},
      {"bytes=-0", RangeOutcome::Unsatisfiable, 0, 0}, {"bytes=5-2", RangeOutcome::Whole, 0, 999},
      {"bytes=0-1,5-6", RangeOutcome::Whole, 0, 999},  {"items=0-1", RangeOutcome::Whole, 0, 999},
      {"bytes=x-", RangeOutcome::Whole, 0, 999},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.header ? row.header : "(none)");
    auto d = decide_range(row.header ? std::optional<std::string_view>(row.header) : std::nullopt, kSize);
    EXPECT_EQ(d.outcome, row.outcome);
    // An unsatisfiable answer has no range worth comparing; the zeros in those rows only fill the
    // table.
    if (row.outcome != RangeOutcome::Unsatisfiable) {
      EXPECT_EQ(d.range.first, row.first);
      EXPECT_EQ(d.range.last, row.last);
    }
  }
  // An open-ended range over a large file is cut to one partial answer's worth.
  auto big = decide_range("bytes=0-", 1ull << 32);
  EXPECT_EQ(big.outcome, RangeOutcome::Partial);
  EXPECT_EQ(big.range.last - big.range.first + 1, kMaxRangeBytes);
}

TEST(PreviewAddress, RoundTripsEveryPathAndRefusesOtherAddresses) {
  // The third path holds %, # and ?, which would be misread or cut off if left unencoded.
  for (const char* path : {"/home/u/a.png", "/tmp/スクリーン ショット.png", "/x/100%/#?.mp4", "/"}) {
    SCOPED_TRACE(path);
    auto uri = preview_uri(path);
    EXPECT_TRUE(uri.starts_with("korvane-file://localhost/"));
    auto back = preview_path(uri);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, path);
  }
  // In turn: another host, another scheme, no path at all, and an encoded NUL byte.
  for (const char* bad : {"korvane-file://elsewhere/etc/passwd", "file:///etc/passwd", "korvane-file://localhost",
                          "korvane-file://localhost/a%00b"}) {
    EXPECT_FALSE(preview_path(bad)) << bad;
  }
  EXPECT_EQ(*preview_path("korvane-file://localhost/a/b.mp4?t=3#x"), "/a/b.mp4");
}

// A double star crosses folders while a single one stops at a slash, so /tmp/x/a.png is refused;
// an empty scope admits nothing.
TEST(PreviewScope, OnlyPathsInsideAPatternAreServed) {
  EXPECT_TRUE(in_scope({"**"}, "/etc/hosts"));
  EXPECT_FALSE(in_scope({}, "/etc/hosts"));
  EXPECT_TRUE(in_scope({"/home/u/**", "/tmp/*.png"}, "/tmp/a.png"));
  EXPECT_FALSE(in_scope({"/home/u/**", "/tmp/*.png"}, "/tmp/x/a.png"));
}

TEST(BridgeScript, CarriesTheSecretAndBatchesInOrder) {
  auto script = bridge_script("S3CRET", "http://127.0.0.1:9/channel/S3CRET/");
  EXPECT_NE(script.find("\"S3CRET\""), std::string::npos);
  EXPECT_NE(script.find("\"http://127.0.0.1:9/channel/S3CRET/\""), std::string::npos);
  EXPECT_EQ(script.find("@SECRET@"), std::string::npos);
  app::Event events[] = {{"a://x", "null"}, {"b://y", R"({"k":[1,"\u2028"]})"}};
  EXPECT_EQ(
      events_script(events),
      R"(window.__KORVANE_SHELL_RECEIVE__&&window.__KORVANE_SHELL_RECEIVE__.e([["a://x",null],["b://y",{"k":[1,"\u2028"]}]]);)");
  // The explicit length keeps the leading zero byte, which would otherwise end the string.
  app::ChannelItem items[] = {{app::ChannelItem::Kind::Bytes, std::string("\x00\xff", 2)},
                              {app::ChannelItem::Kind::Json, R"({"e":1})"}};
  std::string frames;
  append_frames(frames, items);
  // A frame is one kind byte, the length in four little-endian bytes, then the payload: 1 + 4 + 2
  // = 7 bytes for the first and 1 + 4 + 7 = 12 for the second.
  EXPECT_EQ(frames, std::string("\x00\x02\x00\x00\x00\x00\xff"
                                "\x01\x07\x00\x00\x00{\"e\":1}",
                                7 + 12));
  EXPECT_EQ(channel_pull_script(), "window.__KORVANE_SHELL_RECEIVE__&&window.__KORVANE_SHELL_RECEIVE__.p();");
  EXPECT_EQ(parse_channel_pull("/channel/S3CRET/"), "S3CRET");
  // Only a single non-empty segment closed by a slash is accepted.
  for (const char* bad : {"/channel/S3CRET/42", "/channel/S3CRET", "/channel//", "/channel/a/b/", "/index.html"}) {
    EXPECT_FALSE(parse_channel_pull(bad)) << bad;
  }
  // A success value is JSON and goes in as it is; an error is plain text and gets quoted and
  // escaped.
  EXPECT_EQ(reply_ok("[1]"), R"({"ok":[1]})");
  EXPECT_EQ(reply_err("a \"b\""), R"({"err":"a \"b\""})");
}

}  // namespace
}  // namespace korvane::shell
