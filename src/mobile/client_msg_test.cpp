/*
 * Exercises the parser, the Base64 decoder, the reply builders and output_frame, mostly by
 * comparing whole texts, so a change in wording, key order or number format fails here. The
 * refusal and Base64 tests walk tables in which a leading mark in the expected text picks the kind
 * of check. SCOPED_TRACE names the input at fault, because an ASSERT that fails inside a loop ends
 * that test and leaves the later rows unchecked.
 */
#include "mobile/client_msg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mobile/output_stream.hpp"

namespace korvane::mobile {
namespace {

using ::testing::StartsWith;

// The lower-case, hyphenated form that to_string gives; the tests parse other spellings of this id
// and expect this one back.
constexpr const char* kId = "6f1c2a9e-2b3d-4c5e-8f70-0a1b2c3d4e5f";

TEST(ClientMsg, ReadsEveryVariantAndItsFields) {
  // The id comes in upper case without hyphens and must still equal kId. A null rows counts as
  // absent, and the unread member x is ignored.
  auto attach = parse_client_msg(
      R"({"type":"attach","sessionId":"6F1C2A9E2B3D4C5E8F700A1B2C3D4E5F","cols":80,"rows":null,"x":1})");
  ASSERT_TRUE(attach) << attach.error();
  const auto& a = std::get<msg::Attach>(*attach);
  EXPECT_EQ(a.session_id.to_string(), kId);
  EXPECT_EQ(a.cols, 80);
  EXPECT_FALSE(a.rows);

  // This reqId is 2^64 - 1, which a double cannot hold exactly, so it must be read as an integer.
  // With type as the last member, the parser cannot depend on member order.
  auto wf = parse_client_msg(R"({"reqId":18446744073709551615,"contents":"é","path":"/p","type":"write_file"})");
  ASSERT_TRUE(wf) << wf.error();
  EXPECT_EQ(std::get<msg::WriteFile>(*wf).req_id, 18446744073709551615ull);
  EXPECT_EQ(std::get<msg::WriteFile>(*wf).contents, "é");

  // 0 and 65535 are the two ends of the uint16_t range. The empty token and data show that a
  // required string has to be present but may be empty, while read_file and write_to pass without
  // a reqId.
  for (const char* text : {R"({"type":"list"})", R"({"type":"detach"})", R"({"type":"ping"})",
                           R"({"type":"resize","cols":0,"rows":65535})", R"({"type":"auth","token":""})",
                           R"({"type":"input","data":""})", R"({"type":"read_file","path":"x"})",
                           R"({"type":"write_to","sessionId":"6f1c2a9e-2b3d-4c5e-8f70-0a1b2c3d4e5f","data":"x"})",
                           // Members a message does not read may repeat; they were once refused.
                           R"({"type":"ping","x":1,"x":2})", R"({"type":"list","token":"a","token":"b"})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_client_msg(text));
  }
}

TEST(ClientMsg, RefusesWhatIsNoValidMessageWithAReason) {
  struct Row {
    std::string text;
    std::string want;  // exact, or a beginning after "^"
  };
  // Columns count from 1: in the ping row the closing brace after the stray comma is character 16.
  // Quoted values are cut at 64 bytes but not inside a character: after 62 letters the three-byte
  // 日 would end at byte 65, so the cut falls back to 62.
  const Row rows[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"hello", "expected value at line 1 column 1"},
      {R"({"type":"ping",})", "trailing comma at line 1 column 16"},
      {"[\"auth\",\"x\"]", "invalid type: sequence, expected internally tagged enum ClientMsg"},
      {"5", "invalid type: integer `5`, expected internally tagged enum ClientMsg"},
      {R"({"token":"x"})", "missing field `type`"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"type":"Auth"})",
       "unknown variant `Auth`, expected one of `auth`, `list`, `attach`, `input`, `resize`, `detach`, `ping`, "
       "`read_file`, `write_file`, `write_to`"},
      {R"({"type":"auth"})", "missing field `token`"},
      {R"({"type":"auth","token":null})", "invalid type: null, expected a string"},
      {R"({"type":"auth","token":"a","token":"b"})", "duplicate field `token`"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type`"},
      {R"({"type":"write_file","x":1,"x":2,"path":"p","contents":"c","path":"q"})", "duplicate field `path`"},
      // Values the client sent are quoted cut short, so that an error reply stays small.
      {"{\"type\":\"" + std::string(100, 'v') + "\"}",
       "unknown variant `" + std::string(64, 'v') +
           "…`, expected one of `auth`, `list`, `attach`, `input`, "
           "`resize`, `detach`, `ping`, `read_file`, `write_file`, `write_to`"},
      {"{\"type\":\"resize\",\"cols\":\"" + std::string(62, 'c') + "日本\",\"rows\":1}",
       "invalid type: string \"" + std::string(62, 'c') + "…\", expected u16"},
      {R"({"type":"attach"})", "missing field `sessionId`"},
      {R"({"type":"attach","sessionId":"xyz"})", "^UUID parsing failed: "},
      {R"({"type":"attach","sessionId":"6f1c2a9e-2b3d-4c5e-8f70-0a1b2c3d4e5f","cols":65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":"resize","cols":1.5,"rows":1})", "invalid type: floating point `1.5`, expected u16"},
      {R"({"type":"resize","cols":1})", "missing field `rows`"},
      {R"({"type":"read_file","path":"x","reqId":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"write_file","path":"x"})", "missing field `contents`"},
      {R"({"type":"write_to","sessionId":"6f1c2a9e-2b3d-4c5e-8f70-0a1b2c3d4e5f","data":true})",
       "invalid type: boolean `true`, expected a string"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto got = parse_client_msg(row.text);
    ASSERT_FALSE(got);
    // Only the beginning is fixed for these rows, which leaves the detail after the UUID prefix
    // free to change.
    if (row.want.starts_with("^")) {
      EXPECT_THAT(got.error(), StartsWith(row.want.substr(1)));
      EXPECT_FALSE(got.error().empty());
    } else {
      EXPECT_EQ(got.error(), row.want);
    }
  }
}

TEST(ClientMsg, Base64InputIsStrict) {
  struct Row {
    const char* text;
    std::string want;  // the bytes, or the error after "!"
  };
  // In "aGl=" the l has value 37, binary 100101; its last two bits belong to no output byte and
  // must be zero, as they are for k, 36. Errors give the symbol's character code and its offset
  // from 0, so the space in "aG k=" is symbol 32 at offset 2.
  const Row rows[] = {
      {"aGk=", "hi"},
      {"", ""},
      {"bHMN", "ls\r"},
      {"aGk", "!Invalid padding"},
      {"aG k=", "!Invalid symbol 32, offset 2."},
      {"aGl=", "!Invalid last symbol 108, offset 2."},
      {"a===", "!Invalid input length."},
      {"aGk=aGk=", "!Invalid symbol 61, offset 3."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto got = decode_base64_input(row.text);
    // A row whose decoded bytes began with "!" would be taken for an error, so no such row can
    // stand in this table.
    if (row.want.starts_with("!")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), row.want.substr(1));
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, row.want);
    }
  }
}

TEST(Replies, AreCompactWithSortedKeys) {
  const auto id = Uuid::parse(kId).value();
  EXPECT_EQ(reply::auth_ok(0), R"({"httpPort":0,"type":"auth_ok"})");
  EXPECT_EQ(reply::auth_err("bad token"), R"({"message":"bad token","type":"auth_err"})");
  EXPECT_EQ(reply::error("session not found"), R"({"message":"session not found","type":"error"})");
  // The overload with a request id adds reqId between message and type; the call above, without
  // one, leaves the key out altogether.
  EXPECT_EQ(reply::error("path outside plugins root", 7),
            R"({"message":"path outside plugins root","reqId":7,"type":"error"})");
  EXPECT_EQ(reply::pong(), R"({"type":"pong"})");
  EXPECT_EQ(reply::attached(id), std::string(R"({"sessionId":")") + kId + R"(","type":"attached"})");
  // Here a missing id is written as null and the key stays, unlike in the one-argument error
  // reply.
  EXPECT_EQ(reply::read_file_ok("a\"\n", std::nullopt), R"({"contents":"a\"\n","reqId":null,"type":"read_file_ok"})");
  EXPECT_EQ(reply::read_file_err("file too large", 3),
            R"({"message":"file too large","reqId":3,"type":"read_file_err"})");
  EXPECT_EQ(reply::write_ok(std::nullopt), R"({"reqId":null,"type":"write_ok"})");
  EXPECT_EQ(reply::sessions({}), R"({"sessions":[],"type":"sessions"})");
  session::SessionMeta m;
  m.id = kId;
  // Only the start is compared, so members sorting after createdAt are not pinned by this test.
  // The null members show that unset values keep their keys.
  const std::string one = reply::sessions({m});
  EXPECT_THAT(one,
              StartsWith(R"({"sessions":[{"agentKind":"claude","cicTabId":null,"contextPct":null,"createdAt":0,)"));
}

TEST(OutputFrame, CarriesRawBytesInBase64WithTheCanonicalId) {
  const auto id = Uuid::parse("{6F1C2A9E-2B3D-4C5E-8F70-0A1B2C3D4E5F}").value();
  // The two bytes are an unfinished UTF-8 character and must pass through unchanged. Their 16 bits
  // split into 56, 56 and 4 after zero filling, which gives "44E" and one padding sign.
  EXPECT_EQ(output_frame(id, std::string("\xe3\x81", 2), true),
            std::string(R"({"data":"44E=","history":true,"sessionId":")") + kId + R"(","type":"output"})");
  EXPECT_EQ(output_frame(id, "", false),
            std::string(R"({"data":"","history":false,"sessionId":")") + kId + R"(","type":"output"})");
}

}  // namespace
}  // namespace korvane::mobile
