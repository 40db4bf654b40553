// Throughput of the JSON reader and writer on a 12 MB document of agent-like records (strings
// with escapes and non-ASCII text, integers, floats, nesting), against nlohmann's own parser and
// writer on the same text, and the rate of typed request-line decoding. Prints MB/s and lines/s.
#include <chrono>
#include <cstdio>
#include <string>

#include "base/json/json.hpp"

using namespace korvane;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the text with the project's own writer. Both parsers are later given this same string.
std::string document() {
  json::Value list = json::Value::array();
  // In the braces below, a list made up only of pairs that start with a string becomes an object,
  // so "b" holds {"c":"d"}. The flags become an array.
  for (int i = 0; i < 60000; ++i) {
    list.push_back({{"id", i},
                    {"label", "セッション " + std::to_string(i) + " \"quoted\"\n"},
                    {"cwd", "/home/user/projects/korvane/src/session"},
                    {"score", i * 0.37},
                    {"negative", -i},
                    {"flags", {true, false, nullptr}},
                    {"nested", {{"a", {1, 2, 3}}, {"b", {{"c", "d"}}}}}});
  }
  return json::to_string(list);
}

// Wall time of a single call in seconds. The rounds are inside the callable, so the rates below
// multiply by their number.
template <class F>
double seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const std::string text = document();
  const double mb = static_cast<double>(text.size()) / 1e6;
  constexpr int kRounds = 5;

  json::Value parsed;
  // The result goes into a variable outside the callable, so from the second round on the time
  // includes releasing the previous tree.
  const double ours = seconds([&] {
    for (int i = 0; i < kRounds; ++i) parsed = *json::parse(text);
  });
  const double theirs = seconds([&] {
    for (int i = 0; i < kRounds; ++i) parsed = nlohmann::json::parse(text);
  });
  std::string out;
  // Both writers get the same tree, the one left by the last nlohmann parse.
  const double write_ours = seconds([&] {
    for (int i = 0; i < kRounds; ++i) out = json::to_string(parsed);
  });
  const double write_theirs = seconds([&] {
    for (int i = 0; i < kRounds; ++i) out = parsed.dump();
  });

  struct Request {
    std::string jsonrpc;
    std::optional<json::Value> id;
    std::string method;
    std::optional<json::Value> params;
  };
  // Built once before the clock starts, so the decoding rate does not include setting up the field
  // table.
  static const auto request = json::Struct<Request>("Request")
                                  .required("jsonrpc", &Request::jsonrpc, json::as_string)
                                  .optional("id", &Request::id, json::as_value)
                                  .required("method", &Request::method, json::as_string)
                                  .optional("params", &Request::params, json::as_value);
  const std::string line =
      R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"click","arguments":{"x":120,"y":48}}})";
  constexpr int kLines = 200000;
  const double decode = seconds([&] {
    for (int i = 0; i < kLines; ++i) {
      // A line that fails to decode ends the program, so a printed rate counts only successful
      // decodes.
      if (!json::decode<Request>(line, request)) std::abort();
    }
  });

  std::printf("document: %.1f MB\n", mb);
  // The text is parsed kRounds times: 12 MB in 5 rounds over 0.1 s gives 600 MB/s.
  std::printf("parse:     %.0f MB/s (nlohmann %.0f MB/s)\n", mb * kRounds / ours, mb * kRounds / theirs);
  std::printf("to_string: %.0f MB/s (nlohmann dump %.0f MB/s)\n", mb * kRounds / write_ours,
              mb * kRounds / write_theirs);
  std::printf("request lines decoded: %.0f per second\n", kLines / decode);
  return 0;
}
