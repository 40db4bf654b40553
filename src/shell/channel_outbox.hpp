#pragma once
// What waits for the page on its channels, handed over in one pull for all of them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"

namespace korvane::shell {

/// Appends items as frames: kind (0 bytes, 1 JSON) as one byte, length as 4 bytes little
/// endian, then the data.
void append_frames(std::string& out, std::span<const app::ChannelItem> items);

/// The frames waiting for one page, by channel. The page is told once that something waits and
/// then pulls everything it is ready for: one request however many channels are busy. A channel
/// whose previous frames the page is still handling is left out of a pull, so each channel's
/// sender still learns of its own reads only.
class ChannelOutbox {
 public:
  enum class Added {
    Notify,   ///< queued, and the page has not been told since its last pull: tell it
    Waiting,  ///< queued; the page already knows something waits
    Dropped,  ///< the channel's backlog passed the limit (a page that stopped pulling): forgotten
  };

  explicit ChannelOutbox(std::size_t max_backlog) : max_backlog_(max_backlog) {}

  Added add(std::uint64_t channel, std::span<const app::ChannelItem> items);

  /// One pull. `busy` names the channels the page is still handling: their frames stay. The
  /// answer is blocks in channel order: the channel (4 bytes little endian), the length of its
  /// frames (4 bytes), the frames. A busy channel with frames waiting gets an empty block, so
  /// that the page pulls again once it is done with it. `read` receives each channel handed over.
  std::string take(std::span<const std::uint64_t> busy, std::vector<std::uint64_t>& read);

  void clear();

 private:
  std::map<std::uint64_t, std::string> frames_;
  bool notified_ = false;
  std::size_t max_backlog_;
};

/// The channel list of a pull ("busy=3,7,12"): numbers separated by commas; empty is none.
std::optional<std::vector<std::uint64_t>> parse_channel_list(std::string_view text);

}  // namespace korvane::shell
