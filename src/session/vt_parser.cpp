#include "session/vt_parser.hpp"

namespace korvane::session {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;
constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kDel = 0x7F;

bool is_c0(std::uint8_t b) { return b < 0x20; }
bool is_final(std::uint8_t b) { return b >= 0x40 && b <= 0x7E; }
bool is_intermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool is_printable_ascii(std::uint8_t b) { return b >= 0x20 && b < kDel; }

}  // namespace

std::span<const std::uint16_t> CsiParams::group(std::size_t g) const {
  if (g >= group_count_) return {};
  const std::size_t begin = group_start_[g];
  const std::size_t end = g + 1 < group_count_ ? group_start_[g + 1] : value_count_;
  return {values_.data() + begin, end - begin};
}

void VtParser::advance(VtHandler& handler, std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    // Fast paths for the bulk of agent output: runs of ASCII text, whole UTF-8 characters and
    // the parameter bytes of CSI sequences. Everything else takes the byte-wise path below.
    if (state_ == State::Ground && utf8_needed_ == 0) {
      if (is_printable_ascii(*p)) {
        const auto* run = p;
        while (p < end && is_printable_ascii(*p)) ++p;
        handler.print_ascii({reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)});
        continue;
      }
      if (const std::size_t n = whole_utf8(p, end, handler)) {
        p += n;
        continue;
      }
    } else if (state_ == State::CsiEntry || state_ == State::CsiParam) {
      while (p < end) {
        const std::uint8_t b = *p;
        if (b >= '0' && b <= '9') {
          param_digit(b);
        } else if (b == ';' || b == ':') {
          finish_value(b == ';');
        } else {
          break;
        }
        state_ = State::CsiParam;
        ++p;
      }
      if (p == end) break;
    }
    const std::uint8_t b = *p++;
    if (state_ == State::Ground) {
      utf8_byte(handler, b);
      continue;
    }
    // Transitions from anywhere. Raw bytes from 0x80 up are not C1 controls here: the stream is
    // UTF-8, where they only occur inside characters. Inside a string they are its content;
    // inside an escape or control sequence they break it off, and the character is printed
    // rather than lost with the sequence.
    if (b >= 0x80) {
      if (state_ == State::OscString || state_ == State::DcsString || state_ == State::SosPmApcString) {
        continue;
      }
      state_ = State::Ground;
      utf8_byte(handler, b);
      continue;
    }
    if (b == kCan || b == kSub) {
      handler.execute(b);
      state_ = State::Ground;
      continue;
    }
    if (b == kEsc) {
      clear_sequence();
      state_ = State::Escape;
      continue;
    }
    switch (state_) {
      case State::Ground:
        break;  // handled above
      case State::Escape:
      case State::EscapeIntermediate:
        if (is_c0(b)) {
          handler.execute(b);
        } else if (b != kDel) {
          escape_byte(b);
        }
        break;
      case State::CsiEntry:
      case State::CsiParam:
      case State::CsiIntermediate:
      case State::CsiIgnore:
        if (is_c0(b)) {
          handler.execute(b);
        } else if (b != kDel) {
          csi_byte(handler, b);
        }
        break;
      case State::OscString:
        if (b == kBel) state_ = State::Ground;
        break;
      case State::DcsString:
      case State::SosPmApcString:
        break;
    }
  }
}

std::size_t VtParser::whole_utf8(const std::uint8_t* p, const std::uint8_t* end, VtHandler& handler) {
  // Only well-formed characters that lie entirely in this buffer; anything else (a split
  // character, an invalid byte) goes to the byte-wise decoder, which knows the error rules.
  const std::uint8_t b0 = p[0];
  const auto left = static_cast<std::size_t>(end - p);
  const auto cont = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
  char32_t c;
  std::size_t n;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || !cont(p[1])) return 0;
    c = (char32_t{b0} & 0x1F) << 6 | (p[1] & 0x3F);
    n = 2;
    if (c < 0xA0) return 0;  // a C1 control: the byte-wise path drops it
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(p[1]) || !cont(p[2])) return 0;
    if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] > 0x9F)) return 0;
    c = (char32_t{b0} & 0x0F) << 12 | char32_t{p[1] & 0x3Fu} << 6 | (p[2] & 0x3F);
    n = 3;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
    if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] > 0x8F)) return 0;
    c = (char32_t{b0} & 0x07) << 18 | char32_t{p[1] & 0x3Fu} << 12 | char32_t{p[2] & 0x3Fu} << 6 | (p[3] & 0x3F);
    n = 4;
  } else {
    return 0;
  }
  handler.print(c);
  return n;
}

void VtParser::utf8_byte(VtHandler& handler, std::uint8_t b) {
  if (utf8_needed_ > 0) {
    if (b >= utf8_lower_ && b <= utf8_upper_) {
      utf8_code_ = (utf8_code_ << 6) | (b & 0x3F);
      utf8_lower_ = 0x80;
      utf8_upper_ = 0xBF;
      if (--utf8_needed_ == 0) {
        // C1 controls arrive here only as two-byte characters; they are neither printable nor
        // among the controls a screen of agent output relies on, so they are dropped.
        if (utf8_code_ >= 0xA0) handler.print(static_cast<char32_t>(utf8_code_));
      }
      return;
    }
    // The sequence broke off: it counts as one invalid subpart, and `b` starts afresh.
    flush_invalid_utf8(handler);
  }
  if (b < 0x80) {
    if (b == kEsc) {
      clear_sequence();
      state_ = State::Escape;
    } else if (is_c0(b)) {
      handler.execute(b);
    } else if (b != kDel) {
      handler.print(b);
    }
    return;
  }
  utf8_lower_ = 0x80;
  utf8_upper_ = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    utf8_needed_ = 1;
    utf8_code_ = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_needed_ = 2;
    utf8_code_ = b & 0x0F;
    if (b == 0xE0) utf8_lower_ = 0xA0;  // no overlongs
    if (b == 0xED) utf8_upper_ = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_needed_ = 3;
    utf8_code_ = b & 0x07;
    if (b == 0xF0) utf8_lower_ = 0x90;  // no overlongs
    if (b == 0xF4) utf8_upper_ = 0x8F;  // nothing above U+10FFFF
  } else {
    handler.print(kReplacement);  // a stray continuation byte or a byte that never starts one
  }
}

void VtParser::flush_invalid_utf8(VtHandler& handler) {
  utf8_needed_ = 0;
  utf8_code_ = 0;
  utf8_lower_ = 0x80;
  utf8_upper_ = 0xBF;
  handler.print(kReplacement);
}

void VtParser::escape_byte(std::uint8_t b) {
  if (is_intermediate(b)) {
    collect(b);
    state_ = State::EscapeIntermediate;
    return;
  }
  if (state_ == State::Escape) {
    switch (b) {
      case '[':
        state_ = State::CsiEntry;
        return;
      case ']':
        state_ = State::OscString;
        return;
      case 'P':
        state_ = State::DcsString;
        return;
      case 'X':
      case '^':
      case '_':
        state_ = State::SosPmApcString;
        return;
      default:
        break;
    }
  }
  // Any other byte from 0x30 to 0x7E completes an ESC sequence, which the screen model ignores.
  state_ = State::Ground;
}

void VtParser::csi_byte(VtHandler& handler, std::uint8_t b) {
  if (is_final(b)) {
    if (state_ != State::CsiIgnore) dispatch_csi(handler, b);
    state_ = State::Ground;
    return;
  }
  switch (state_) {
    case State::CsiEntry:
    case State::CsiParam:
      if (b >= '0' && b <= '9') {
        param_digit(b);
        state_ = State::CsiParam;
      } else if (b == ';' || b == ':') {
        finish_value(b == ';');
        state_ = State::CsiParam;
      } else if (b >= 0x3C && b <= 0x3F) {
        // A private marker counts only right after the introducer.
        if (state_ == State::CsiEntry) {
          collect(b);
          state_ = State::CsiParam;
        } else {
          state_ = State::CsiIgnore;
        }
      } else {  // 0x20 to 0x2F
        collect(b);
        state_ = State::CsiIntermediate;
      }
      break;
    case State::CsiIntermediate:
      if (is_intermediate(b)) {
        collect(b);
      } else {
        state_ = State::CsiIgnore;  // a parameter byte after an intermediate
      }
      break;
    case State::CsiIgnore:
      break;
    default:
      break;
  }
}

void VtParser::clear_sequence() {
  params_.value_count_ = 0;
  params_.group_count_ = 0;
  current_value_ = 0;
  next_starts_group_ = true;
  intermediate_count_ = 0;
  ignore_ = false;
}

void VtParser::collect(std::uint8_t b) {
  if (intermediate_count_ < kMaxIntermediates) {
    intermediates_[intermediate_count_++] = b;
  } else {
    ignore_ = true;
  }
}

void VtParser::param_digit(std::uint8_t b) {
  current_value_ = current_value_ * 10 + (b - '0');
  if (current_value_ > 0xFFFF) current_value_ = 0xFFFF;
}

void VtParser::finish_value(bool new_group) {
  if (params_.value_count_ < CsiParams::kMaxValues) {
    if (next_starts_group_) params_.group_start_[params_.group_count_++] = params_.value_count_;
    params_.values_[params_.value_count_++] = static_cast<std::uint16_t>(current_value_);
  } else {
    ignore_ = true;
  }
  current_value_ = 0;
  next_starts_group_ = new_group;
}

void VtParser::dispatch_csi(VtHandler& handler, std::uint8_t final_byte) {
  finish_value(true);
  handler.csi_dispatch(params_, {intermediates_.data(), intermediate_count_}, ignore_, final_byte);
}

}  // namespace korvane::session
