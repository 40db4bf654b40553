#pragma once
// The character grid that a status detector reads: a fixed 60 × 200 screen, one character per
// cell and nothing else, with a primary and an alternate buffer and a bounded log of every
// printed character. It is deliberately not a terminal emulator: no attributes, no widths, no
// scrolling regions. The agent programs' status texts survive this model, and a fixed size
// makes every session's screen read the same whatever its terminal size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "session/vt_parser.hpp"

namespace korvane::session {

class Grid final : public VtHandler {
 public:
  static constexpr std::size_t rows = 60;
  static constexpr std::size_t cols = 200;
  static constexpr std::size_t kCells = rows * cols;
  static constexpr std::size_t kRecentCapacity = 262144;
  /// Bytes dropped from the front of the log when an append would pass its capacity.
  static constexpr std::size_t kRecentTrim = 65536;

  /// Both buffers blank, cursor at row 0, column 0, primary buffer active, log empty.
  Grid();
  Grid(Grid&&) noexcept = default;
  Grid& operator=(Grid&&) noexcept = default;

  /// The active buffer as text: each row with its trailing U+0020 removed, then "\n". Always
  /// exactly 60 line breaks.
  std::string flatten() const;
  /// The same text written over `out`, reusing its storage. Like flatten, it refreshes the
  /// grid's cached row texts, so a grid must not be flattened from two threads at once.
  void flatten_into(std::string& out) const;

  /// Carriage return and line feed, scrolling the active buffer up at the last row.
  void newline();

  std::size_t cursor_row() const { return cursor_row_; }
  /// 0 to 200; 200 only right after a character went into the last column.
  std::size_t cursor_col() const { return cursor_col_; }
  bool alt_active() const { return alt_active_; }
  /// The cell of the active buffer at (row, col); both must be in range.
  char32_t cell(std::size_t row, std::size_t col) const { return active()[index(row, col)]; }

  /// Every printed character in print order, as valid UTF-8, at most kRecentCapacity bytes.
  std::string_view recent() const { return {recent_.get(), recent_size_}; }
  /// How many bytes have been trimmed from the front of the log so far: recent()[i] is byte
  /// recent_dropped() + i of everything ever printed.
  std::uint64_t recent_dropped() const { return recent_dropped_; }

  // Parser callbacks.
  void print(char32_t c) override;
  void print_ascii(std::string_view run) override;
  void execute(std::uint8_t byte) override;
  void csi_dispatch(const CsiParams& params, std::span<const std::uint8_t> intermediates, bool ignore,
                    std::uint8_t final_byte) override;

 private:
  // Rows are kept as a ring per buffer, so that scrolling moves one row's worth of cells
  // instead of the whole screen: agent output scrolls at almost every line.
  std::size_t slot(std::size_t row) const {
    std::size_t r = top_[alt_active_] + row;
    return r >= rows ? r - rows : r;
  }
  std::size_t index(std::size_t row, std::size_t col) const { return slot(row) * cols + col; }
  // Row texts are cached per ring slot and rebuilt only when a cell of the row changed: an
  // evaluation flattens the whole screen after every chunk, and most chunks touch few rows.
  void touch(std::size_t row) { row_dirty_[cache_slot(slot(row))] = true; }
  std::size_t cache_slot(std::size_t ring_slot) const { return (alt_active_ ? rows : 0) + ring_slot; }
  char32_t* active() { return cells_.get() + (alt_active_ ? kCells : 0); }
  const char32_t* active() const { return cells_.get() + (alt_active_ ? kCells : 0); }
  void erase(std::size_t row, std::size_t from, std::size_t to);  // columns [from, to)
  void erase_rows(std::size_t from, std::size_t to);              // rows [from, to)
  void append_recent(const char* bytes, std::size_t n);

  std::unique_ptr<char32_t[]> cells_;  // primary buffer, then alternate buffer
  std::size_t top_[2] = {0, 0};        // ring offset of row 0 in each buffer
  static constexpr std::size_t kRowBytes = cols * 4;
  mutable std::unique_ptr<char[]> row_text_;  // UTF-8 of each slot of both buffers, trimmed
  mutable std::uint16_t row_len_[2 * rows] = {};
  mutable bool row_dirty_[2 * rows] = {};
  std::size_t cursor_row_ = 0;
  std::size_t cursor_col_ = 0;
  bool alt_active_ = false;
  std::unique_ptr<char[]> recent_;  // kRecentCapacity bytes, allocated once
  std::size_t recent_size_ = 0;
  std::uint64_t recent_dropped_ = 0;
};

}  // namespace korvane::session
