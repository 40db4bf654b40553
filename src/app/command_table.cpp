/*
 * Takes a call from the page to the row that answers it. dispatch_command finds the row by name,
 * wraps payload and caller in an Args, and runs the body at once or as a posted job, as the row's
 * mode says. Bodies read their arguments through Args, which looks up the key and hands the value
 * to a function in decode; a refusal travels back as a Result. Posted jobs keep a plain pointer to
 * their row, so the table must outlive them.
 */
#include "app/command_table.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/json/decode.hpp"

namespace korvane::app {

using json = nlohmann::json;

namespace decode {

namespace kj = ::korvane::json;

Result<std::string> text(const json& v) { return kj::decode_value<std::string>(v, kj::as_string); }
Result<bool> boolean(const json& v) { return kj::decode_value<bool>(v, kj::as_bool); }
Result<std::uint16_t> u16(const json& v) { return kj::decode_value<std::uint16_t>(v, kj::as_u16); }
Result<std::uint32_t> u32(const json& v) { return kj::decode_value<std::uint32_t>(v, kj::as_u32); }
Result<std::uint64_t> u64(const json& v) { return kj::decode_value<std::uint64_t>(v, kj::as_u64); }
Result<double> f64(const json& v) { return kj::decode_value<double>(v, kj::as_f64); }
Result<float> f32(const json& v) { return kj::decode_value<float>(v, kj::as_f32); }
Result<Uuid> uuid(const json& v) {
  // Built once, on the first call. Initialization of a static local is thread-safe, which matters
  // because pool and task rows decode off the main thread.
  static const auto reader =
      kj::parsed_string<Uuid>([](std::string_view t) { return Uuid::parse(t); }, "a formatted UUID string");
  return kj::decode_value<Uuid>(v, reader);
}
Result<std::vector<std::string>> text_list(const json& v) {
  return kj::decode_value<std::vector<std::string>>(v, kj::as_string_list);
}
Result<std::map<std::string, std::string>> text_map(const json& v) {
  return kj::decode_value<std::map<std::string, std::string>>(v, kj::as_string_map);
}

// Accepts whatever is there, null included, and returns a copy.
Result<json> any(const json& v) { return v; }

}  // namespace decode

Args::Args(std::string_view command, const Payload& payload, const Caller& caller, AppHandle app)
    : command_(command), payload_(payload), caller_(caller), app_(std::move(app)) {}

// The key comes first, then the command, then the reason: a missing tabId gives "invalid args
// `tabId` for command `cdp_capture_tab`: " followed by why.
std::string Args::refusal(std::string_view key, std::string_view why) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why);
}

// Has three outcomes: an error for a bytes payload, a null pointer when the key is absent, and
// otherwise a pointer to the value inside the payload, which may itself be JSON null. Callers must
// test the Result first and the pointer second.
Result<const json*> Args::present(std::string_view key) const {
  if (std::holds_alternative<RawBody>(payload_)) {
    return fail(refusal(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                         command_, key)));
  }
  const json& obj = std::get<json>(payload_);
  // A payload such as null or an array has no keys, so each key counts as absent rather than
  // malformed.
  if (!obj.is_object()) return static_cast<const json*>(nullptr);
  auto it = obj.find(key);
  if (it == obj.end()) return static_cast<const json*>(nullptr);
  return &*it;
}

// Only absence is refused here. A key holding JSON null passes, and its decoder decides.
Result<const json*> Args::required(std::string_view key) const {
  auto v = present(key);
  if (!v) return v;
  if (!*v) return fail(refusal(key, fmt::format("command {} missing required key {}", command_, key)));
  return v;
}

Result<std::string> Args::text(std::string_view key) const { return value<std::string>(key, decode::text); }
Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  return optional_value<std::string>(key, decode::text);
}
Result<bool> Args::boolean(std::string_view key) const { return value<bool>(key, decode::boolean); }
Result<std::uint16_t> Args::u16(std::string_view key) const { return value<std::uint16_t>(key, decode::u16); }
Result<std::uint32_t> Args::u32(std::string_view key) const { return value<std::uint32_t>(key, decode::u32); }
Result<std::optional<std::uint16_t>> Args::opt_u16(std::string_view key) const {
  return optional_value<std::uint16_t>(key, decode::u16);
}
Result<std::optional<std::uint32_t>> Args::opt_u32(std::string_view key) const {
  return optional_value<std::uint32_t>(key, decode::u32);
}
Result<std::optional<std::uint64_t>> Args::opt_count(std::string_view key) const {
  return optional_value<std::uint64_t>(key, decode::u64);
}
Result<float> Args::f32(std::string_view key) const { return value<float>(key, decode::f32); }
Result<double> Args::f64(std::string_view key) const { return value<double>(key, decode::f64); }
Result<Uuid> Args::uuid(std::string_view key) const { return value<Uuid>(key, decode::uuid); }
Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
  return value<std::vector<std::string>>(key, decode::text_list);
}
Result<std::map<std::string, std::string>> Args::text_map(std::string_view key) const {
  return value<std::map<std::string, std::string>>(key, decode::text_map);
}
Result<nlohmann::json> Args::json_value(std::string_view key) const { return value<nlohmann::json>(key, decode::any); }

// Accepts an object with the single key __channel, for example {"__channel": 7}, and opens channel
// 7 for the calling webview. An extra key beside it is refused.
Result<std::shared_ptr<OutputChannel>> Args::channel(std::string_view key) const {
  auto id = value<std::uint64_t>(key, [](const nlohmann::json& v) -> Result<std::uint64_t> {
    // contains has to be tested before the lookup, because operator[] on a const json must not be
    // given a missing key. The empty failure is only a marker: the message below replaces it and
    // quotes the whole value.
    auto id = v.is_object() && v.size() == 1 && v.contains("__channel") ? decode::u64(v["__channel"])
                                                                        : Result<std::uint64_t>(fail(""));
    if (!id) {
      return fail(fmt::format(
          "invalid channel value `{}`, expected an object {{\"__channel\": ID}} made by the shell's Channel",
          v.dump()));
    }
    return *id;
  });
  if (!id) return std::unexpected(id.error());
  return app_.open_channel(caller_.webview, *id);
}

// Both conditions must hold: the caller is a plain window and its label is the main one.
Result<void> Args::window() const {
  if (!caller_.plain_window || caller_.label != kMainLabel) {
    return fail(
        fmt::format("invalid args `window` for command `{}`: the calling webview is not a webview window", command_));
  }
  return ok();
}

Params<TextArg> text_arg(std::string_view key) { return arg<std::string>(key, decode::text); }

// index_ maps each name to a position in rows_. emplace keeps the first entry, so a second row of
// the same name could never be found; the program aborts while building the table instead.
CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (!index_.emplace(rows_[i].name, i).second) {
      // The name is printed with an explicit length, so it needs no terminating zero.
      std::fprintf(stderr, "command table: duplicate row %.*s\n", static_cast<int>(rows_[i].name.size()),
                   rows_[i].name.data());
      std::abort();
    }
  }
}

// The pointer leads into rows_ and is good only as long as the table lives. An unknown name gives
// null.
const CommandRow* CommandTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &rows_[it->second];
}

// On NotHandled the answer has not been called, so replying to an unknown name is left to the
// caller.
Dispatch dispatch_command(const CommandTable& table, const AppHandle& app, Call call, Answer answer) {
  Runtime& runtime = app.runtime();
  const CommandRow* row = table.find(call.name);
  if (!row) return Dispatch::NotHandled;
  switch (row->mode) {
    // The body runs on the calling thread, and the answer is given before dispatch returns.
    case RunMode::Main: {
      Args args(row->name, call.payload, call.caller, app);
      answer(row->run(args));
      return Dispatch::Handled;
    }
    case RunMode::Later: {
      Args args(row->name, call.payload, call.caller, app);
      // args and call end with this function, while the answer may come later, so the body must
      // take what it needs from them before it returns.
      row->run_later(args, std::move(answer));
      return Dispatch::Handled;
    }
    case RunMode::Pool:
    case RunMode::Task: {
      // The job owns the call and the answer, since it can run after dispatch has returned. Args
      // is built inside it, from the job's own copy of the call. The row was looked up beforehand,
      // so moving the call away does no harm to the mode test below.
      auto job = [row, app, call = std::move(call), answer = std::move(answer)]() mutable {
        Args args(row->name, call.payload, call.caller, app);
        answer(row->run(args));
      };
      // A pool row's whole run (decoding and body) goes to the blocking pool, so heavy work never
      // holds a runtime thread; either way the main thread is free at once.
      if (row->mode == RunMode::Pool) {
        runtime.post_blocking(std::move(job));
      } else {
        runtime.post(std::move(job));
      }
      return Dispatch::Handled;
    }
  }
  return Dispatch::Handled;
}

std::string command_not_found(std::string_view name) { return fmt::format("command {} not found", name); }

std::string json_null() { return "null"; }
// Writes compact text. With the replace handler, invalid UTF-8 becomes the replacement character;
// the default handler would throw.
std::string json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
// Quotes and escapes through the JSON writer, so a"b becomes "a\"b".
std::string json_string(std::string_view s) { return json_text(json(std::string(s))); }

}  // namespace korvane::app
