#pragma once
// The parameters of one tool call as the host reads them: each declared parameter decoded by its
// type (mcp_tools/tools.hpp), the rest passed over.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/json.hpp"
#include "mcp_tools/tools.hpp"

namespace korvane::mcp_tools {

/// The values of one call, read by parameter name. Asking for a name that is not declared with
/// that type and need is a programming error (std::logic_error).
class Args {
 public:
  /// A tool has at most this many parameters (the host's "session_id" included).
  static constexpr std::size_t kMaxParams = 8;

  /// One decoded value; nothing for an optional parameter that was absent or null.
  using Scalar = std::variant<std::string, bool, std::int32_t, std::uint64_t>;
  using Slot = std::optional<Scalar>;

  /// No parameters (a method without any).
  Args() = default;

  const std::string& text(std::string_view name) const;
  std::int32_t i32(std::string_view name) const;
  /// An optional parameter: nothing when it was absent or null.
  std::optional<std::string> opt_text(std::string_view name) const;
  std::optional<bool> opt_flag(std::string_view name) const;
  std::optional<std::uint64_t> opt_u64(std::string_view name) const;

  /// The reader of a parameters object: members in any order, each declared one by its type
  /// ("invalid type: string \"x\", expected i32"), undeclared ones passed over, the first absent
  /// required one in declared order refused ("missing field `y`"), the array form refused.
  /// Another kind of value fails with "invalid type: {found}, expected struct {name}". `params`
  /// (at most kMaxParams) must outlive the reader and the Args it gives.
  static json::Decoder<Args> reader(std::span<const Param> params, std::string_view name);

 private:
  const Slot& slot(std::string_view name, Type type, Need need) const;

  std::span<const Param> params_;
  // json::Struct binds keys to members, so the values go to a fixed row of them: parameter i to
  // slot i.
  Slot s0_, s1_, s2_, s3_, s4_, s5_, s6_, s7_;
  static constexpr Slot Args::*kSlots[kMaxParams] = {&Args::s0_, &Args::s1_, &Args::s2_, &Args::s3_,
                                                     &Args::s4_, &Args::s5_, &Args::s6_, &Args::s7_};
};

}  // namespace korvane::mcp_tools
