#pragma once
// A headless escape-sequence parser after the DEC ANSI (VT500-series) state machine, with a
// UTF-8 decoder in front of its ground state. It reports what a character-grid screen model
// needs (printed characters, C0 controls, CSI sequences) and swallows the rest: ESC sequences,
// OSC, DCS, SOS, PM and APC strings reach no one.
//
// Every state, the UTF-8 decoder included, lives in the parser object, so a sequence split
// across two `advance` calls behaves as if it had come in one. Parameters and intermediates are
// held in fixed arrays: no input makes the parser grow.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvane::session {

/// The parameter list of one CSI sequence: groups separated by ';', each holding one value, or
/// several when ':' sub-parameters were used. An empty parameter reads as 0; values saturate at
/// 65535.
class CsiParams {
 public:
  static constexpr std::size_t kMaxValues = 32;

  /// Number of parameter groups (at least 1 for every dispatched sequence: "CSI m" has one
  /// group holding 0).
  std::size_t group_count() const { return group_count_; }
  /// The values of group `g`; empty when there is no such group.
  std::span<const std::uint16_t> group(std::size_t g) const;
  /// The first value of group `g`, 0 when the group is absent.
  std::uint16_t first(std::size_t g) const { return g < group_count_ ? values_[group_start_[g]] : 0; }

 private:
  friend class VtParser;
  std::array<std::uint16_t, kMaxValues> values_{};
  std::array<std::uint8_t, kMaxValues> group_start_{};
  std::uint8_t value_count_ = 0;
  std::uint8_t group_count_ = 0;
};

/// What the parser reports. One handler per parser; the calls come from inside `advance`.
class VtHandler {
 public:
  virtual ~VtHandler() = default;
  /// One decoded character (never a C0 or C1 control, never DEL).
  virtual void print(char32_t c) = 0;
  /// A run of printable ASCII characters (0x20 to 0x7E), the same as printing each in turn.
  virtual void print_ascii(std::string_view run) {
    for (char c : run) print(static_cast<unsigned char>(c));
  }
  /// One C0 control byte (0x00 to 0x1F, except ESC).
  virtual void execute(std::uint8_t byte) = 0;
  /// A complete CSI sequence. Private markers ('<', '=', '>', '?') stand among the
  /// intermediates, in the order they came. `ignore` is set when parameters or intermediates
  /// overflowed their caps and some were dropped.
  virtual void csi_dispatch(const CsiParams& params, std::span<const std::uint8_t> intermediates, bool ignore,
                            std::uint8_t final_byte) = 0;
};

class VtParser {
 public:
  static constexpr std::size_t kMaxIntermediates = 2;

  /// Runs the bytes through the state machine, calling `handler` for every action. Any byte
  /// sequence is accepted; invalid UTF-8 prints U+FFFD per maximal invalid subpart.
  void advance(VtHandler& handler, std::string_view bytes);

 private:
  enum class State : std::uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    CsiEntry,
    CsiParam,
    CsiIntermediate,
    CsiIgnore,
    // The DCS entry, parameter, intermediate, passthrough and ignore states report nothing to
    // the handler and leave by the same bytes, so one state stands for all of them.
    DcsString,
    OscString,
    SosPmApcString,
  };

  std::size_t whole_utf8(const std::uint8_t* p, const std::uint8_t* end, VtHandler& handler);
  void utf8_byte(VtHandler& handler, std::uint8_t b);
  void flush_invalid_utf8(VtHandler& handler);
  void control(VtHandler& handler, std::uint8_t b);
  void escape_byte(std::uint8_t b);
  void csi_byte(VtHandler& handler, std::uint8_t b);
  void clear_sequence();
  void collect(std::uint8_t b);
  void param_digit(std::uint8_t b);
  void finish_value(bool new_group);
  void dispatch_csi(VtHandler& handler, std::uint8_t final_byte);

  State state_ = State::Ground;

  // UTF-8 decoding in the ground state: the code point so far, the continuation bytes still
  // missing and the allowed range of the next byte (which rules out overlongs, surrogates and
  // values above U+10FFFF at the second byte already).
  std::uint32_t utf8_code_ = 0;
  std::uint8_t utf8_needed_ = 0;
  std::uint8_t utf8_lower_ = 0x80;
  std::uint8_t utf8_upper_ = 0xBF;

  // The sequence being collected.
  CsiParams params_;
  std::uint32_t current_value_ = 0;
  bool next_starts_group_ = true;
  std::array<std::uint8_t, kMaxIntermediates> intermediates_{};
  std::uint8_t intermediate_count_ = 0;
  bool ignore_ = false;
};

}  // namespace korvane::session
