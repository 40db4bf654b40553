// Base64, UUIDs and tokens: the small codecs every component shares.
#include <gtest/gtest.h>

#include <set>

#include "base/base64.hpp"
#include "base/token.hpp"
#include "base/uuid.hpp"

namespace korvane {
namespace {

// The rows run from no bytes to six, so a last group of one, two or three bytes each occurs, with
// two, one or no padding signs.
TEST(Base64, MatchesTheStandardVectors) {
  // RFC 4648 section 10.
  const std::pair<const char*, const char*> rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : rows) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(base64::encode(plain), coded);
    EXPECT_EQ(base64::decode(coded), plain);
  }
  // Bits 11111111 11111110 00000000 regroup as 63, 63, 56, 0, which are "/", "/", "4", "A". The
  // explicit length keeps the zero byte, which a plain C string would end at.
  EXPECT_EQ(base64::encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(Base64, RefusesMalformedText) {
  // "Zh==" has correct length and padding, but h is 33, binary 100001, and its low four bits
  // belong to no byte. Refusing it leaves "Zg==" as the one spelling of "f".
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "Zh=="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64::decode(bad));
  }
}

TEST(Uuid, ParsesEveryTextFormInAnyCase) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* text :
       {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "URN:UUID:67E5504410B1426F9247BB680E5FE0C8"}) {
    SCOPED_TRACE(text);
    auto id = Uuid::parse(text);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(id->to_string(), canonical);
  }
}

TEST(Uuid, RefusesMalformedText) {
  // Among the near misses are one digit too few, an underscore for a hyphen, an unclosed brace and
  // a trailing space.
  for (const char* text : {"", "67e55044", "67e55044-10b1-426f-9247-bb680e5fe0c",
                           "67e55044_10b1-426f-9247-bb680e5fe0c8", "g7e55044-10b1-426f-9247-bb680e5fe0c8",
                           "{67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247-bb680e5fe0c8 "}) {
    SCOPED_TRACE(text);
    auto id = Uuid::parse(text);
    ASSERT_FALSE(id);
    EXPECT_FALSE(id.error().empty());
  }
}

TEST(Uuid, NewIdsAreVersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string s = Uuid::new_v4().to_string();
    ASSERT_EQ(s.size(), 36u);
    // The third group starts at index 8+1+4+1 = 14 with the version digit. The fourth starts at
    // 19, where the variant bits 10xx leave 8, 9, a or b.
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos);
    EXPECT_EQ(Uuid::parse(s)->to_string(), s);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(RandomToken, ThirtyTwoAlphanumericsCoveringTheAlphabet) {
  std::set<char> chars;
  std::set<std::string> tokens;
  for (int i = 0; i < 500; ++i) {
    const std::string t = random_token();
    ASSERT_EQ(t.size(), 32u);
    for (char c : t) {
      ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << t;
      chars.insert(c);
    }
    tokens.insert(t);
  }
  EXPECT_EQ(chars.size(), 62u);  // 16000 draws miss a character with negligible probability
  EXPECT_EQ(tokens.size(), 500u);
}

TEST(SameSecret, EqualOnlyWhenEveryByteAndTheLengthMatch) {
  // The last row differs after a zero byte, so a comparison that stops there as C strings do would
  // fail it.
  struct Row {
    std::string_view a, b;
    bool same;
  } rows[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "Abc", false},
      {"abc", "ab", false},
      {"", "a", false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " / " + std::string(row.b));
    EXPECT_EQ(same_secret(row.a, row.b), row.same);
    // The swapped call catches a comparison bounded by the first argument's length, which could
    // take "ab" for equal to "abc".
    EXPECT_EQ(same_secret(row.b, row.a), row.same);
  }
}

}  // namespace
}  // namespace korvane
