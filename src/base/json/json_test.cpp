#include "base/json/json.hpp"

#include <gtest/gtest.h>

namespace korvane::json {
namespace {

TEST(JsonParse, EmptyAndBlankTextReportTheEndOfInput) {
  EXPECT_EQ(parse("").error(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(parse("   ").error(), "EOF while parsing a value at line 1 column 3");
}

}  // namespace
}  // namespace korvane::json
