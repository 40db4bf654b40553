/*
 * Keeps frames, already encoded, for each channel until the page pulls them. The answer of add
 * tells the caller whether to wake the page; take moves out all but the busy channels and lets the
 * next add ask for a wake again. parse_channel_list turns the pull's busy list into the numbers
 * take expects. Nothing here locks, so calls on one outbox must not overlap.
 */
#include "shell/channel_outbox.hpp"

#include <algorithm>
#include <limits>

namespace korvane::shell {

namespace {

void append_u32(std::string& out, std::uint32_t n) {
  const char b[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                     static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 24) & 0xff)};
  out.append(b, 4);
}

}  // namespace

// A Bytes item "ab" becomes 00 02 00 00 00 61 62: the five header bytes the page's reader steps
// over, then the data.
void append_frames(std::string& out, std::span<const app::ChannelItem> items) {
  for (const auto& item : items) {
    std::uint8_t kind = 0;
    switch (item.kind) {
      case app::ChannelItem::Kind::Bytes:
        kind = 0;
        break;
      case app::ChannelItem::Kind::Json:
        kind = 1;
        break;
    }
    out.push_back(static_cast<char>(kind));
    append_u32(out, static_cast<std::uint32_t>(item.data.size()));
    out.append(item.data);
  }
}

ChannelOutbox::Added ChannelOutbox::add(std::uint64_t channel, std::span<const app::ChannelItem> items) {
  // The page numbers its channels from 1 up; one it could not have made has nobody to read it.
  if (channel > std::numeric_limits<std::uint32_t>::max()) return Added::Dropped;
  std::string& frames = frames_[channel];
  append_frames(frames, items);
  if (frames.size() > max_backlog_) {
    frames_.erase(channel);
    return Added::Dropped;
  }
  // Reached when there were no items and nothing was queued. The entry made by the lookup must go,
  // or take would send it with length 0, the mark of a busy channel.
  if (frames.empty()) {
    frames_.erase(channel);
    return Added::Waiting;
  }
  if (notified_) return Added::Waiting;
  notified_ = true;
  return Added::Notify;
}

std::string ChannelOutbox::take(std::span<const std::uint64_t> busy, std::vector<std::uint64_t>& read) {
  notified_ = false;
  // Sized once: a pull carries megabytes, and growing the answer step by step copied them again
  // and again on the main thread, into fresh pages each time.
  std::size_t size = 0;
  for (const auto& [channel, frames] : frames_) size += 8 + frames.size();
  std::string out;
  out.reserve(size);
  for (auto it = frames_.begin(); it != frames_.end();) {
    append_u32(out, static_cast<std::uint32_t>(it->first));
    if (std::find(busy.begin(), busy.end(), it->first) != busy.end()) {
      append_u32(out, 0);
      ++it;
      continue;
    }
    append_u32(out, static_cast<std::uint32_t>(it->second.size()));
    out.append(it->second);
    read.push_back(it->first);
    it = frames_.erase(it);
  }
  return out;
}

void ChannelOutbox::clear() {
  frames_.clear();
  notified_ = false;
}

std::optional<std::vector<std::uint64_t>> parse_channel_list(std::string_view text) {
  std::vector<std::uint64_t> out;
  if (text.empty()) return out;
  while (true) {
    const auto comma = text.find(',');
    const auto item = text.substr(0, comma);
    // Ten digits fit the largest channel number, 4294967295, and keep n far from 64-bit overflow.
    // The empty item is what makes "3," and "3,,4" fail.
    if (item.empty() || item.size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : item) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out.push_back(n);
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace korvane::shell
