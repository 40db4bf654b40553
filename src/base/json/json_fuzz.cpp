// The reader must never crash or read past its input, and must give either a value or exactly one
// positioned error text. A value it yields writes back to text that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string_view>

#include "base/json/json.hpp"

namespace {

using namespace korvane;

struct Probe {
  std::int32_t a = 0;
  std::optional<std::string> b;
  std::vector<std::string> c;
};

void require(bool ok) {
  if (!ok) std::abort();
}

bool positioned(const std::string& text) {
  static const std::regex suffix(".+ at line [1-9][0-9]* column [0-9]+");
  return std::regex_match(text, suffix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = json::parse(text);
  if (value) {
    const std::string compact = json::to_string(*value);
    auto back = json::parse(compact);
    require(back.has_value() && json::to_string(*back) == compact);
    auto pretty = json::parse(json::to_string_pretty(*value));
    require(pretty.has_value() && json::to_string(*pretty) == compact);
    (void)json::describe(*value);
  } else {
    require(positioned(value.error()));
  }

  // Typed decoding walks other paths of the reader (skipping, type faults, the array form).
  static const auto probe = json::Struct<Probe>("Probe")
                                .required("a", &Probe::a, json::as_i32)
                                .optional("b", &Probe::b, json::as_string)
                                .defaulted("c", &Probe::c, json::as_string_list);
  auto typed = json::decode<Probe>(text, probe);
  if (!typed) require(positioned(typed.error()));
  if (value && typed) {
    // Text refuses more than a parsed value can show (duplicate keys), never less.
    auto from_value = json::decode_value<Probe>(*value, probe);
    require(from_value.has_value() && from_value->a == typed->a && from_value->b == typed->b &&
            from_value->c == typed->c);
  }
  return 0;
}
