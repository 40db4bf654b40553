/*
 * Applies parser callbacks to a fixed screen of cells and turns that screen back into text.
 * Printing, control bytes and CSI sequences move one shared cursor and change the active buffer,
 * marking each touched row dirty; flatten_into then re-encodes the dirty rows and copies the
 * others from its cache. Printed characters also go to a bounded log that erasing, scrolling and
 * buffer switches leave alone. Any new code that writes cells must mark their rows dirty, or
 * flattened text goes stale.
 */
#include "session/grid.hpp"

#include <algorithm>
#include <cstring>

namespace korvane::session {

namespace {

constexpr char32_t kBlank = U' ';
constexpr std::size_t kMaxUtf8 = 4;

// Cells hold Unicode scalar values only (the parser never produces anything else), so the
// encoding needs no checks.
char* encode_utf8(char* out, char32_t c) {
  // Returns the position after the last byte written, from which callers work out the length.
  // U+276F, for example, becomes the three bytes E2 9D AF.
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

bool is_continuation(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

}  // namespace

// The arrays start uninitialized and only the cells are filled. Row texts and the log are read no
// further than their recorded lengths, which start at 0.
Grid::Grid()
    : cells_(std::make_unique_for_overwrite<char32_t[]>(2 * kCells)),
      row_text_(std::make_unique_for_overwrite<char[]>(2 * rows * kRowBytes)),
      recent_(std::make_unique_for_overwrite<char[]>(kRecentCapacity)) {
  std::fill_n(cells_.get(), 2 * kCells, kBlank);
  // Blank rows have empty texts, which row_len_ already says.
}

std::string Grid::flatten() const {
  std::string out;
  out.reserve(rows * (cols + 1));
  flatten_into(out);
  return out;
}

void Grid::flatten_into(std::string& out) const {
  // Reserves the worst case, 60 rows of 800 bytes plus a line break or 48,060 bytes, so the loop
  // needs no bounds checks. The returned length becomes the size of the string.
  out.resize_and_overwrite(rows * (kRowBytes + 1), [this](char* buf, std::size_t) {
    char* p = buf;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t ring_slot = slot(r);
      // The cache follows the ring slot, not the screen row, so a row that merely moved up in a
      // scroll keeps its text.
      const std::size_t cached = cache_slot(ring_slot);
      char* text = row_text_.get() + cached * kRowBytes;
      if (row_dirty_[cached]) {
        const char32_t* row = active() + ring_slot * cols;
        std::size_t n = cols;
        while (n > 0 && row[n - 1] == kBlank) --n;
        char* q = text;
        for (std::size_t c = 0; c < n; ++c) {
          const char32_t ch = row[c];
          if (ch < 0x80) {
            *q++ = static_cast<char>(ch);
          } else {
            q = encode_utf8(q, ch);
          }
        }
        row_len_[cached] = static_cast<std::uint16_t>(q - text);
        row_dirty_[cached] = false;
      }
      std::memcpy(p, text, row_len_[cached]);
      p += row_len_[cached];
      *p++ = '\n';
    }
    return static_cast<std::size_t>(p - buf);
  });
}

// Adds nothing to the log, so words printed on consecutive rows stand there with no separator
// between them.
void Grid::newline() {
  cursor_col_ = 0;
  if (++cursor_row_ < rows) return;
  // The old row 0 becomes the new row 59, blanked.
  std::size_t& top = top_[alt_active_];
  // Blanks and marks the slot while top still names the old row 0. Moving top first would wipe the
  // row that has just become the first one.
  std::fill_n(active() + top * cols, cols, kBlank);
  row_dirty_[cache_slot(top)] = true;
  top = top + 1 == rows ? 0 : top + 1;
  cursor_row_ = rows - 1;
}

void Grid::print(char32_t c) {
  // The wrap happens when the next character arrives, not when the last column fills.
  if (cursor_col_ >= cols) newline();
  active()[index(cursor_row_, cursor_col_)] = c;
  touch(cursor_row_);
  ++cursor_col_;
  char bytes[kMaxUtf8];
  append_recent(bytes, static_cast<std::size_t>(encode_utf8(bytes, c) - bytes));
}

void Grid::print_ascii(std::string_view run) {
  while (!run.empty()) {
    if (cursor_col_ >= cols) newline();
    // The wrap above leaves at least one free column, so every pass consumes something. With the
    // cursor at column 190, a run of 25 splits into 10 and 15.
    const std::size_t n = std::min(run.size(), cols - cursor_col_);
    char32_t* cell = active() + index(cursor_row_, cursor_col_);
    for (std::size_t i = 0; i < n; ++i) cell[i] = static_cast<unsigned char>(run[i]);
    touch(cursor_row_);
    cursor_col_ += n;
    // At most one row's worth at a time, so one trim always makes room.
    append_recent(run.data(), n);
    run.remove_prefix(n);
  }
}

void Grid::append_recent(const char* bytes, std::size_t n) {
  if (recent_size_ + n > kRecentCapacity) {
    // Cut at a character boundary so that the log stays valid UTF-8.
    std::size_t cut = kRecentTrim;
    while (cut < recent_size_ && is_continuation(recent_[cut])) ++cut;
    // The ranges overlap, hence memmove. Adding the real cut to recent_dropped_, up to three bytes
    // more than kRecentTrim, keeps log offsets exact.
    std::memmove(recent_.get(), recent_.get() + cut, recent_size_ - cut);
    recent_size_ -= cut;
    recent_dropped_ += cut;
  }
  char* out = recent_.get() + recent_size_;
  if (n <= kMaxUtf8) {
    for (std::size_t i = 0; i < n; ++i) out[i] = bytes[i];  // one character: no call
  } else {
    std::memcpy(out, bytes, n);
  }
  recent_size_ += n;
}

void Grid::execute(std::uint8_t byte) {
  switch (byte) {
    case 0x08:
      if (cursor_col_ > 0) --cursor_col_;
      break;
    case 0x09:
      // Goes to the next multiple of 8 without writing cells: 10 becomes 16, and 195 stops at 199.
      cursor_col_ = std::min(cursor_col_ / 8 * 8 + 8, cols - 1);
      break;
    case 0x0A:
      newline();
      break;
    case 0x0D:
      cursor_col_ = 0;
      break;
    default:
      break;
  }
}

void Grid::erase(std::size_t row, std::size_t from, std::size_t to) {
  // Also guards the unsigned subtraction below, which would wrap to a huge count if from were past
  // to.
  if (from >= to) return;
  std::fill_n(active() + index(row, from), to - from, kBlank);
  touch(row);
}

void Grid::erase_rows(std::size_t from, std::size_t to) {
  for (std::size_t r = from; r < to; ++r) erase(r, 0, cols);
}

void Grid::csi_dispatch(const CsiParams& params, std::span<const std::uint8_t> intermediates, bool /*ignore*/,
                        std::uint8_t final_byte) {
  // A parameter of 0 counts as 1 for movement and addressing; J and K read the raw value, where 0
  // is a choice of its own.
  const auto at_least_one = [](std::size_t v) { return v == 0 ? std::size_t{1} : v; };
  const std::size_t n = at_least_one(params.first(0));
  const bool is_private = !intermediates.empty() && intermediates[0] == '?';
  // Looks at every parameter group, so "?25;1049h" switches buffers as well.
  const auto switches_alternate = [&params] {
    for (std::size_t g = 0; g < params.group_count(); ++g) {
      const std::uint16_t mode = params.first(g);
      if (mode == 47 || mode == 1047 || mode == 1049) return true;
    }
    return false;
  };
  switch (final_byte) {
    case 'A':
      // Compares before subtracting because the row is unsigned: moving up 5 from row 3 gives 0.
      cursor_row_ = cursor_row_ > n ? cursor_row_ - n : 0;
      break;
    case 'B':
      cursor_row_ = std::min(cursor_row_ + n, rows - 1);
      break;
    case 'C':
      cursor_col_ = std::min(cursor_col_ + n, cols - 1);
      break;
    case 'D':
      cursor_col_ = cursor_col_ > n ? cursor_col_ - n : 0;
      break;
    case 'G':
      cursor_col_ = std::min(n - 1, cols - 1);
      break;
    case 'd':
      cursor_row_ = std::min(n - 1, rows - 1);
      break;
    case 'H':
    case 'f':
      cursor_row_ = std::min(at_least_one(params.first(0)) - 1, rows - 1);
      cursor_col_ = std::min(at_least_one(params.first(1)) - 1, cols - 1);
      break;
    case 'J':
      switch (params.first(0)) {
        case 0:
          // Right after the last column fills, the cursor is at 200 and this range is empty. K
          // clamps to 199 first, so there it blanks the last cell.
          erase(cursor_row_, std::min(cursor_col_, cols), cols);
          erase_rows(cursor_row_ + 1, rows);
          break;
        case 1:
          erase_rows(0, cursor_row_);
          erase(cursor_row_, 0, std::min(cursor_col_, cols - 1) + 1);
          break;
        case 2:
        case 3:
          erase_rows(0, rows);
          break;
        default:
          break;
      }
      break;
    case 'K': {
      const std::size_t k = std::min(cursor_col_, cols - 1);
      switch (params.first(0)) {
        case 0:
          erase(cursor_row_, k, cols);
          break;
        case 1:
          erase(cursor_row_, 0, k + 1);
          break;
        case 2:
          erase(cursor_row_, 0, cols);
          break;
        default:
          break;
      }
      break;
    }
    case 'h':
      if (is_private && switches_alternate()) {
        // Set first, because active() and the cursor rows below then refer to the alternate
        // buffer. The primary's cells, ring offset and cached texts stay as they were.
        alt_active_ = true;
        std::fill_n(active(), kCells, kBlank);
        top_[1] = 0;
        std::fill_n(row_dirty_ + rows, rows, true);
        cursor_row_ = 0;
        cursor_col_ = 0;
      }
      break;
    case 'l':
      // Brings the primary buffer back with its old contents, but the cursor stays where the
      // alternate screen left it.
      if (is_private && switches_alternate()) alt_active_ = false;
      break;
    default:
      // Attributes, scrolling regions, insertions, deletions and cursor saving do not change
      // what the detector reads closely enough to be worth modelling.
      break;
  }
}

}  // namespace korvane::session
