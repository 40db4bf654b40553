/*
 * Turns a list of declared parameters into one JSON decoder and hands the decoded values back by
 * name. Position links the two halves: reader binds parameter i to slot i, and slot() searches the
 * same list for the index to read. The typed accessors go through slot(), so the variant
 * alternative they take is the one the decoder stored.
 */
#include "mcp_tools/args.hpp"

#include <stdexcept>

namespace korvane::mcp_tools {
namespace {

using json::Decoded;
using json::Source;

template <class T>
json::Decoder<Args::Scalar> scalar(Decoded<T> (*read)(Source&)) {
  return [read](Source& s) -> Decoded<Args::Scalar> {
    auto v = read(s);
    if (!v) return std::unexpected(std::move(v.error()));
    return Args::Scalar(std::move(*v));
  };
}

template <class T>
std::optional<T> present(const Args::Slot& slot) {
  if (!slot) return std::nullopt;
  return std::get<T>(*slot);
}

}  // namespace

json::Decoder<Args> Args::reader(std::span<const Param> params, std::string_view name) {
  // kSlots has eight entries, so a ninth parameter would index past its end in the loop below.
  if (params.size() > kMaxParams) throw std::logic_error("too many parameters for " + std::string(name));
  auto shape = json::Struct<Args>(name, json::UnknownFields::Ignore, json::ArrayForm::Refuse);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    json::Decoder<Scalar> read;
    switch (p.type) {
      case Type::Text:
        read = scalar(json::as_string);
        break;
      case Type::Flag:
        read = scalar(json::as_bool);
        break;
      case Type::I32:
        read = scalar(json::as_i32);
        break;
      case Type::U64:
        read = scalar(json::as_u64);
        break;
    }
    switch (p.need) {
      case Need::Required:
        // The bound member is a Slot, so a required value is wrapped here; the optional binding
        // below takes the Scalar decoder as it is.
        shape.required(p.name, kSlots[i], [read](Source& s) -> Decoded<Slot> {
          auto v = read(s);
          if (!v) return std::unexpected(std::move(v.error()));
          return Slot(std::move(*v));
        });
        break;
      case Need::Optional:
        shape.optional(p.name, kSlots[i], read);
        break;
    }
  }
  return [shape = std::move(shape), params](Source& s) -> Decoded<Args> {
    auto args = shape(s);
    if (!args) return std::unexpected(std::move(args.error()));
    // Until the list is attached, slot() has no names to search and throws whatever it is asked
    // for.
    args->params_ = params;
    return std::move(*args);
  };
}

const Args::Slot& Args::slot(std::string_view name, Type type, Need need) const {
  for (std::size_t i = 0; i < params_.size(); ++i) {
    const Param& p = params_[i];
    // Need is part of the match because text() and i32() dereference the slot unchecked: asking
    // i32() for an optional parameter must throw here, not reach an empty slot.
    if (p.name == name && p.type == type && p.need == need) return this->*kSlots[i];
  }
  throw std::logic_error("no parameter `" + std::string(name) + "` of that type and need");
}

const std::string& Args::text(std::string_view name) const {
  return std::get<std::string>(*slot(name, Type::Text, Need::Required));
}

std::int32_t Args::i32(std::string_view name) const {
  return std::get<std::int32_t>(*slot(name, Type::I32, Need::Required));
}

std::optional<std::string> Args::opt_text(std::string_view name) const {
  return present<std::string>(slot(name, Type::Text, Need::Optional));
}

std::optional<bool> Args::opt_flag(std::string_view name) const {
  return present<bool>(slot(name, Type::Flag, Need::Optional));
}

std::optional<std::uint64_t> Args::opt_u64(std::string_view name) const {
  return present<std::uint64_t>(slot(name, Type::U64, Need::Optional));
}

}  // namespace korvane::mcp_tools
