#pragma once
// The named commands of the interface: one row per command (name, where it runs, and a function
// that reads the arguments and runs the body), and the dispatcher that serves one call.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.hpp"
#include "app/runtime.hpp"
#include "base/result.hpp"
#include "base/uuid.hpp"

namespace korvane::app {

enum class RunMode : std::uint8_t {
  Main,   ///< decoded and run on the main thread before dispatch returns
  Pool,   ///< decoded on a runtime thread; the body runs its work on the blocking pool
  Task,   ///< decoded and run on a runtime thread
  Later,  ///< decoded and begun on the main thread in call order; the body answers from any thread
};

/// The webview that made a call.
struct Caller {
  WebviewId webview = 0;
  std::string label{kMainLabel};
  /// True when every webview of the caller's window carries the window's own label.
  bool plain_window = true;
};

/// The arguments of a call: the argument object, or a raw byte body.
struct RawBody {
  std::string bytes;
};
using Payload = std::variant<nlohmann::json, RawBody>;

/// The outcome of a body: the JSON text of its value, or its error text.
using Reply = Result<std::string>;

/// Answers a call exactly once; may be called from any thread.
using Answer = std::function<void(Reply)>;

/// Reads the arguments of one call by the rules of their kinds. Every reader fails with the
/// whole refusal text: "invalid args `{key}` for command `{command}`: {reason}".
class Args {
 public:
  Args(std::string_view command, const Payload& payload, const Caller& caller, AppHandle app);

  std::string_view command() const { return command_; }
  /// The whole argument object (or byte body), for readers that look past single keys.
  const Payload& payload() const { return payload_; }
  const Caller& caller() const { return caller_; }
  /// The application handle of the calling webview; taking it never fails.
  const AppHandle& app() const { return app_; }

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint16_t> u16(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::optional<std::uint16_t>> opt_u16(std::string_view key) const;
  Result<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;
  Result<std::optional<std::uint64_t>> opt_count(std::string_view key) const;
  Result<float> f32(std::string_view key) const;
  Result<double> f64(std::string_view key) const;
  Result<Uuid> uuid(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  Result<std::map<std::string, std::string>> text_map(std::string_view key) const;
  /// Any value, null included; an absent key is refused.
  Result<nlohmann::json> json_value(std::string_view key) const;
  /// A channel the page made ({"__channel": id}), bound to the calling webview.
  Result<std::shared_ptr<OutputChannel>> channel(std::string_view key) const;
  /// The calling window; refused when the caller is not in a plain webview window.
  Result<void> window() const;

  /// A required value read by `decode`, which returns the decoder's reason on failure.
  template <class T>
  Result<T> value(std::string_view key, const std::function<Result<T>(const nlohmann::json&)>& decode) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    auto r = decode(**v);
    if (!r) return std::unexpected(refusal(key, r.error()));
    return r;
  }
  /// An optional value: absent or null gives nullopt.
  template <class T>
  Result<std::optional<T>> optional_value(std::string_view key,
                                          const std::function<Result<T>(const nlohmann::json&)>& decode) const {
    auto v = present(key);
    if (!v) return std::unexpected(v.error());
    if (!*v || (*v)->is_null()) return std::optional<T>{};
    auto r = decode(**v);
    if (!r) return std::unexpected(refusal(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

  /// The refusal text for `key` with `reason`.
  std::string refusal(std::string_view key, std::string_view reason) const;

 private:
  /// The member under key; a refusal when absent (or when the call carries a byte body).
  Result<const nlohmann::json*> required(std::string_view key) const;
  /// The member under key or nullptr when absent; a refusal only for a byte body.
  Result<const nlohmann::json*> present(std::string_view key) const;

  std::string_view command_;
  const Payload& payload_;
  const Caller& caller_;
  AppHandle app_;
};

/// A key a row reads, as the page must send it.
struct DeclaredKey {
  std::string_view name;
  bool required = true;
};

/// The declared arguments of a row: the members of T and the keys that fill them, read in
/// declaration order by the JSON reader's decoders (`decode::text`, a struct's own reader); the
/// first key that cannot be read refuses the call with the `Args` text, so a row never unpacks
/// a key by hand.
///   struct Resize { Uuid id; std::uint16_t cols = 0, rows = 0; };
///   static const auto resize = Params<Resize>()
///       .required("id", &Resize::id, decode::uuid)
///       .required("cols", &Resize::cols, decode::u16)
///       .required("rows", &Resize::rows, decode::u16);
/// Keys must outlive the Params (string literals). T must be default-constructible.
template <class T>
class Params {
 public:
  template <class M>
  using Decode = std::function<Result<M>(const nlohmann::json&)>;

  /// `initial` holds the values of the keys that are not sent (T{} unless given).
  explicit Params(T initial = T{}) : initial_(std::move(initial)) {}

  /// A key that must be present; null goes to the decoder.
  template <class M>
  Params& required(std::string_view key, M T::*member, std::type_identity_t<Decode<M>> decode) {
    return joint<M>({{key, true}}, member,
                    [key, decode = std::move(decode)](const Args& a) { return a.value<M>(key, decode); });
  }
  /// A key that may be absent or null; both leave the member empty.
  template <class M>
  Params& optional(std::string_view key, std::optional<M> T::*member, std::type_identity_t<Decode<M>> decode) {
    return joint<std::optional<M>>({{key, false}}, member, [key, decode = std::move(decode)](const Args& a) {
      return a.optional_value<M>(key, decode);
    });
  }
  /// A key that is never refused: absent, or a value the decoder refuses, leaves the member as
  /// it was (the shell's services read their options this way).
  template <class M>
  Params& lenient(std::string_view key, M T::*member, std::type_identity_t<Decode<M>> decode) {
    return joint({{key, false}}, [key, member, decode = std::move(decode)](const Args& a, T& out) -> Result<void> {
      auto v = a.optional_value<M>(key, decode);
      if (v && *v) out.*member = std::move(**v);
      return {};
    });
  }
  /// A channel the page made ({"__channel": id}), bound to the calling webview.
  Params& channel(std::string_view key, std::shared_ptr<OutputChannel> T::*member) {
    return joint<std::shared_ptr<OutputChannel>>({{key, true}}, member,
                                                 [key](const Args& a) { return a.channel(key); });
  }
  /// Keys that one reader takes together, e.g. a path and its byte-exact form.
  template <class M>
  Params& joint(std::vector<DeclaredKey> keys, M T::*member,
                std::type_identity_t<std::function<Result<M>(const Args&)>> read) {
    return joint(std::move(keys), [member, read = std::move(read)](const Args& a, T& out) -> Result<void> {
      auto v = read(a);
      if (!v) return std::unexpected(std::move(v.error()));
      out.*member = std::move(*v);
      return {};
    });
  }
  /// Keys whose reading depends on the members read before them: `read` fills what it reads.
  Params& joint(std::vector<DeclaredKey> keys, std::function<Result<void>(const Args&, T&)> read) {
    keys_.insert(keys_.end(), keys.begin(), keys.end());
    steps_.push_back(std::move(read));
    return *this;
  }
  /// Refuses a caller that is not in a plain webview window, after the keys declared before.
  Params& window() {
    steps_.push_back([](const Args& a, T&) { return a.window(); });
    return *this;
  }

  Result<T> read(const Args& a) const {
    T out = initial_;
    for (const auto& step : steps_) {
      if (auto r = step(a, out); !r) return std::unexpected(std::move(r.error()));
    }
    return out;
  }
  const std::vector<DeclaredKey>& keys() const { return keys_; }

 private:
  T initial_;
  std::vector<std::function<Result<void>(const Args&, T&)>> steps_;
  std::vector<DeclaredKey> keys_;
};

/// The argument of a row that reads one key.
template <class M>
struct Arg {
  M value{};
};
using TextArg = Arg<std::string>;
/// The arguments of a row that reads no key (but may check its caller).
struct NoArgs {};

/// The Params of a row that reads one required key.
template <class M>
Params<Arg<M>> arg(std::string_view key, std::type_identity_t<std::function<Result<M>(const nlohmann::json&)>> decode) {
  return Params<Arg<M>>().required(key, &Arg<M>::value, std::move(decode));
}
Params<TextArg> text_arg(std::string_view key);

/// One command: reads its arguments from `Args` and runs its body.
struct CommandRow {
  std::string_view name;
  RunMode mode;
  std::function<Reply(const Args&)> run;
  /// The body of a RunMode::Later row: calls the answer once, from any thread.
  std::function<void(const Args&, Answer)> run_later = nullptr;
  /// The keys the row reads, in order (empty for a row that takes none).
  std::vector<DeclaredKey> keys = {};
};

/// A row whose body gets its declared arguments, decoded before it runs.
template <class T>
CommandRow with_args(std::string_view name, RunMode mode, const Params<T>& params,
                     std::type_identity_t<std::function<Reply(const Args&, T&)>> body) {
  return {name, mode,
          [params, body = std::move(body)](const Args& a) -> Reply {
            auto args = params.read(a);
            if (!args) return std::unexpected(std::move(args.error()));
            return body(a, *args);
          },
          nullptr, params.keys()};
}

/// A RunMode::Later row whose body gets its declared arguments; a refusal answers at once.
template <class T>
CommandRow with_args_later(std::string_view name, const Params<T>& params,
                           std::type_identity_t<std::function<void(const Args&, T&, Answer)>> body) {
  return {name, RunMode::Later, nullptr,
          [params, body = std::move(body)](const Args& a, Answer answer) {
            auto args = params.read(a);
            if (!args) return answer(std::unexpected(std::move(args.error())));
            body(a, *args, std::move(answer));
          },
          params.keys()};
}

/// The fixed vocabulary between the interface and the back end. Lookup is exact, byte for byte.
class CommandTable {
 public:
  /// Aborts on a duplicate name: a table is fixed when the program is built.
  explicit CommandTable(std::vector<CommandRow> rows);
  const CommandRow* find(std::string_view name) const;
  std::size_t size() const { return rows_.size(); }

 private:
  std::vector<CommandRow> rows_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

/// One call as the shell hands it over.
struct Call {
  std::string name;
  Payload payload = nlohmann::json::object();
  Caller caller;
};

enum class Dispatch : std::uint8_t { Handled, NotHandled };

/// Main thread. Serves one call: a main row answers before returning; a pool or task row is
/// moved onto the application's runtime (or its blocking pool) and answers later. NotHandled (nothing answered) when no
/// row bears the name.
Dispatch dispatch_command(const CommandTable& table, const AppHandle& app, Call call, Answer answer);

/// The shell's text for a name with no row.
std::string command_not_found(std::string_view name);

/// JSON text helpers for bodies.
std::string json_null();
std::string json_text(const nlohmann::json& value);
std::string json_string(std::string_view s);

/// Decoders of single values over the JSON library, returning the reason without position
/// ("invalid type: string \"x\", expected u16").
namespace decode {
Result<std::string> text(const nlohmann::json& v);
Result<bool> boolean(const nlohmann::json& v);
Result<std::uint16_t> u16(const nlohmann::json& v);
Result<std::uint32_t> u32(const nlohmann::json& v);
Result<std::uint64_t> u64(const nlohmann::json& v);
Result<double> f64(const nlohmann::json& v);
Result<float> f32(const nlohmann::json& v);
Result<Uuid> uuid(const nlohmann::json& v);
Result<std::vector<std::string>> text_list(const nlohmann::json& v);
Result<std::map<std::string, std::string>> text_map(const nlohmann::json& v);
/// Any value, null included.
Result<nlohmann::json> any(const nlohmann::json& v);
}  // namespace decode

}  // namespace korvane::app
