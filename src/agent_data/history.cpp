/*
 * Finds the claude and codex transcripts that belong to a working folder and a start time, and
 * extracts their head and their last usable message. scan_head reads forward from the start
 * through LineReader, while last_message reads backward from the end. The two find templates take
 * the head reader as an argument: the free functions pass scan_head, and History passes its cache.
 * TranscriptCache keeps results per path and file stamp under a mutex, with the transcript reads
 * done outside it. History builds on both to list sessions and to answer preview requests.
 */
#include "agent_data/history.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "agent_data/civil_time.hpp"
#include "base/fs.hpp"
#include "base/json/decode.hpp"
#include "base/text.hpp"

namespace korvane::history_preview {

using agent_data::civil_from_days;
using agent_data::CivilDate;
using agent_data::days_from_civil;
using nlohmann::ordered_json;
using Json = nlohmann::json;

namespace {

class Fd {
 public:
  explicit Fd(const stdfs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Reads a file line by line through a small buffer, so that a reader that stops early has read
// little more than the lines it looked at. A carriage return before a line feed is dropped; a
// last line without a line feed counts. Of a line longer than `max_line` only that much is kept
// (`whole` says so): the rest is read past without being held, so a transcript whose first
// prompt was a pasted log of many megabytes costs no more memory than a short one.
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t max_line = std::string::npos) : fd_(fd), max_line_(max_line) {}

  /// False at the end of the file or on a read error.
  bool next(std::string& line, bool& whole) {
    line.clear();
    whole = true;
    // Appends at most max_line_ bytes of the line in total. With a bound of 10, 8 bytes held and 5
    // coming, 2 are kept and whole turns false. line never exceeds the bound, so the subtraction
    // cannot wrap.
    const auto keep = [&](const char* from, std::size_t n) {
      if (line.size() + n > max_line_) {
        whole = false;
        n = max_line_ - line.size();
      }
      line.append(from, n);
    };
    for (;;) {
      const void* nl = pos_ < buf_.size() ? std::memchr(buf_.data() + pos_, '\n', buf_.size() - pos_) : nullptr;
      if (nl) {
        const auto at = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data());
        keep(buf_.data() + pos_, at - pos_);
        pos_ = at + 1;
        // In a cut line the last kept byte is not the line's end, so a carriage return there
        // stays.
        if (whole && !line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      keep(buf_.data() + pos_, buf_.size() - pos_);
      buf_.clear();
      pos_ = 0;
      if (eof_) break;
      // Small reads first: a head line is short. A long line doubles the read size.
      block_ = line.size() > block_ || !whole ? std::min(block_ * 2, kMaxBlock) : block_;
      buf_.resize(block_);
      ssize_t n;
      do {
        n = ::read(fd_, buf_.data(), block_);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        buf_.clear();
        eof_ = true;
        // A read error drops the partial line, whereas the end of the file hands it out.
        if (n < 0) return false;
        break;
      }
      buf_.resize(static_cast<std::size_t>(n));
    }
    if (line.empty()) return false;
    if (whole && line.back() == '\r') line.pop_back();
    return true;
  }

 private:
  // Limit of the doubling: 8 KiB, 16 KiB and so on to 1 MiB. block_ keeps its size for later
  // lines.
  static constexpr std::size_t kMaxBlock = 1 << 20;
  std::size_t block_ = 8 * 1024;
  int fd_;
  std::size_t max_line_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// Returns a discarded value instead of throwing, so callers must test is_discarded before taking
// the result as data.
Json parse_line(std::string_view line) { return Json::parse(line, nullptr, /*allow_exceptions=*/false); }

// The pointer leads into v and is good only while v lives. A non-object or a missing key gives
// null.
const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

bool has_jsonl_extension(const stdfs::path& p) { return p.extension() == ".jsonl"; }

// `s` without a last UTF-8 sequence that a cut may have left incomplete.
std::string_view utf8_prefix(std::string_view s) {
  // Steps back over continuation bytes to the last lead byte and cuts before it when its sequence
  // is short. With E3 81 at the end, E3 asks for 3 bytes and 2 are there, so both go.
  std::size_t start = s.size();
  for (int back = 0; back < 4 && start > 0; ++back) {
    const auto b = static_cast<unsigned char>(s[--start]);
    if ((b & 0xC0) != 0x80) {
      const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      return s.size() - start < need ? s.substr(0, start) : s;
    }
  }
  return s;
}

// The joined texts of content blocks; `any_type` takes every block with a text member, else only
// blocks of type "text".
std::string joined_block_texts(const Json& blocks, bool any_type) {
  std::string out;
  // A flag and not out.empty(), because an empty first text still counts: the texts "" and "a"
  // join to " a".
  bool first = true;
  for (const auto& block : blocks) {
    if (!any_type) {
      const Json* type = member(block, "type");
      if (!type || !type->is_string() || type->get_ref<const std::string&>() != "text") continue;
    }
    const Json* text = member(block, "text");
    if (!text || !text->is_string()) continue;
    if (!first) out += ' ';
    out += text->get_ref<const std::string&>();
    first = false;
  }
  return out;
}

// The role and text of one message line, or nothing when the line is no message of the layout.
std::optional<std::pair<std::string, std::string>> message_of(const Json& v, bool codex) {
  const Json* type = member(v, "type");
  if (!type || !type->is_string()) return std::nullopt;
  const auto& t = type->get_ref<const std::string&>();
  // codex wraps the message in a payload and marks the line response_item; the other layout has
  // the role as the line's own type and the text under message.
  if (codex) {
    if (t != "response_item") return std::nullopt;
    const Json* payload = member(v, "payload");
    if (!payload) return std::nullopt;
    const Json* ptype = member(*payload, "type");
    if (!ptype || !ptype->is_string() || ptype->get_ref<const std::string&>() != "message") return std::nullopt;
    const Json* role = member(*payload, "role");
    if (!role || !role->is_string()) return std::nullopt;
    const auto& r = role->get_ref<const std::string&>();
    if (r != "user" && r != "assistant") return std::nullopt;
    const Json* content = member(*payload, "content");
    if (!content || !content->is_array()) return std::nullopt;
    return std::pair{r, joined_block_texts(*content, true)};
  }
  if (t != "user" && t != "assistant") return std::nullopt;
  const Json* message = member(v, "message");
  if (!message) return std::nullopt;
  const Json* content = member(*message, "content");
  if (!content) return std::nullopt;
  if (content->is_string()) return std::pair{t, content->get<std::string>()};
  if (content->is_array()) return std::pair{t, joined_block_texts(*content, false)};
  return std::nullopt;
}

// Picks the transcript in the folder named after cwd whose start is nearest to started_at, within
// kMatchWindowMs either way. head_of returns an optional head, so a caller can put a cache in
// between.
template <class HeadFn>
std::optional<stdfs::path> find_claude_with(const stdfs::path& home, std::string_view cwd, std::int64_t started_at,
                                            HeadFn&& head_of) {
  if (home.empty()) return std::nullopt;
  std::error_code ec;
  stdfs::directory_iterator it(home / ".claude" / "projects" / project_dir_name(cwd), ec);
  if (ec) return std::nullopt;
  std::optional<stdfs::path> best;
  std::int64_t best_distance = 0;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& p = it->path();
    if (!has_jsonl_extension(p)) continue;
    auto head = head_of(p);
    if (!head) continue;
    // Different paths can share a folder name, such as /a/b and /a-b, so a recorded cwd must
    // match. A head without one is accepted on the folder name alone.
    if (head->cwd && *head->cwd != cwd) continue;
    const std::int64_t distance =
        head->started_at > started_at ? head->started_at - started_at : started_at - head->started_at;
    if (distance > kMatchWindowMs) continue;
    if (!best || distance < best_distance) {
      best = p;
      best_distance = distance;
    }
  }
  return best;
}

// Searches the day folder of started_at in UTC and the days before and after it, so a folder date
// one day off is still found. For 1760000000000 that is 2025/10/08 to 2025/10/10.
template <class HeadFn>
std::optional<stdfs::path> find_codex_with(const stdfs::path& home, std::string_view cwd, std::int64_t started_at,
                                           HeadFn&& head_of) {
  if (home.empty()) return std::nullopt;
  // Day counts far outside the calendar of four-digit years name no folder.
  const std::int64_t days = (started_at >= 0 ? started_at : started_at - 86399999) / 86400000;
  // The division above rounds down, so -1 ms falls on day -1. The limits stop one day short of the
  // calendar's ends because the loop steps one day either way.
  if (days < days_from_civil(-9999, 1, 2) || days > days_from_civil(9999, 12, 30)) return std::nullopt;
  std::optional<stdfs::path> best;
  std::int64_t best_distance = 0;
  for (int offset : {-1, 0, 1}) {
    const CivilDate d = civil_from_days(days + offset);
    char folder[32];
    std::snprintf(folder, sizeof folder, "%04lld/%02u/%02u", static_cast<long long>(d.year), d.month, d.day);
    std::error_code ec;
    stdfs::directory_iterator it(home / ".codex" / "sessions" / folder, ec);
    if (ec) continue;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto& p = it->path();
      if (!has_jsonl_extension(p)) continue;
      auto head = head_of(p);
      // These folders are named by date and say nothing of the working folder, so a head without
      // cwd is refused here.
      if (!head || !head->cwd || *head->cwd != cwd) continue;
      const std::int64_t distance =
          head->started_at > started_at ? head->started_at - started_at : started_at - head->started_at;
      if (distance > kMatchWindowMs) continue;
      if (!best || distance < best_distance) {
        best = p;
        best_distance = distance;
      }
    }
  }
  return best;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_char_boundary(std::string_view s, std::size_t i) {
  return i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

// Keeps ASCII letters and digits and turns each other character into one dash: /w/my_app becomes
// -w-my-app. The result cannot be turned back, since different paths may give the same name.
std::string project_dir_name(std::string_view cwd) {
  std::string out;
  out.reserve(cwd.size());
  std::size_t pos = 0;
  while (pos < cwd.size()) {
    const char c = cwd[pos];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
      ++pos;
    } else {
      // Called for moving pos past the whole character, so a multi-byte character gives one dash
      // and not one per byte.
      text::decode_one(cwd, pos);
      out += '-';
    }
  }
  return out;
}

// Returns at the first line with a readable timestamp. The cwd comes from that line or an earlier
// one, so one that appears later is not seen and stays empty.
std::optional<Head> scan_head(const stdfs::path& file) {
  Fd fd(file);
  if (!fd) return std::nullopt;
  LineReader reader(fd.get(), kHeadLineBytes);
  std::optional<std::string> cwd;
  std::string line;
  bool whole = true;
  for (int n = 0; n < kHeadLines && reader.next(line, whole); ++n) {
    // A line past the bound is taken as one that does not parse: the working folder and the
    // start time are on the short lines around it. Its kept prefix may end inside a character.
    if (!whole) {
      if (!text::is_valid_utf8(utf8_prefix(line))) break;
      continue;
    }
    if (!text::is_valid_utf8(line)) break;
    const Json v = parse_line(line);
    if (v.is_discarded()) continue;
    if (!cwd) {
      if (const Json* c = member(v, "cwd")) {
        if (c->is_string()) cwd = c->get<std::string>();
      } else if (const Json* payload = member(v, "payload")) {
        if (const Json* pc = member(*payload, "cwd"); pc && pc->is_string()) cwd = pc->get<std::string>();
      }
    }
    if (const Json* ts = member(v, "timestamp"); ts && ts->is_string()) {
      if (auto ms = agent_data::rfc3339_ms(ts->get_ref<const std::string&>())) return Head{cwd, *ms};
    }
  }
  return std::nullopt;
}

// Follows links. A failure or a time before the epoch gives 0, which sorts last in sessions.
std::int64_t mtime_ms(const stdfs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Walks the lines from the last to the first and returns the first usable message it meets,
// clipped. The size is taken once, so text appended during the search is ignored.
std::optional<LastMessage> last_message(const stdfs::path& file, std::string_view agent) {
  Fd fd(file);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
  // The search covers the final 256 KiB. It reads that tail from its end in growing windows and
  // stops at the answer, so a message near the end costs one small read.
  const std::size_t tail_start = size - std::min(size, kTailBytes);
  const bool codex = agent == "codex";
  std::string buf;           // the bytes [start, size)
  std::size_t start = size;  // absolute offset of buf's first byte
  // Grows to 128 and then 256 KiB, so the whole tail takes at most three rounds.
  std::size_t window = 64 * 1024;
  std::optional<std::size_t> pending_end;  // absolute end of the lines not yet looked at
  for (;;) {
    // Testing window against the tail first keeps size - window from wrapping: a 10 KiB file
    // starts at 0 at once.
    const std::size_t new_start = window >= size - tail_start ? tail_start : std::max(tail_start, size - window);
    std::string more(start - new_start, '\0');
    std::size_t got = 0;
    while (got < more.size()) {
      const ssize_t n = ::pread(fd.get(), more.data() + got, more.size() - got, static_cast<off_t>(new_start + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < more.size()) return std::nullopt;  // the file shrank while it was read
    buf.insert(0, more);
    start = new_start;
    if (!pending_end) {
      // No empty last line after a final line feed.
      pending_end = size;
      if (!buf.empty() && buf.back() == '\n') --*pending_end;
    }
    const std::string_view view(buf);
    // Where the complete lines begin: at the file's start, else after the first line feed (a
    // piece before it is part of a longer line; at the tail's start it is no line of its own).
    std::optional<std::size_t> first;
    if (start == 0) {
      first = 0;
    } else if (const auto nl = view.substr(0, *pending_end - start).find('\n'); nl != std::string_view::npos) {
      first = start + nl + 1;
    }
    if (first) {
      // Lines from the last to the first. A line feed never lies inside a UTF-8 sequence, so each
      // line decoded on its own equals the same line of the whole tail decoded at once.
      std::size_t end = *pending_end;
      for (;;) {
        const std::string_view region = view.substr(*first - start, end - *first);
        const std::size_t nl = region.rfind('\n');
        std::string_view line = nl == std::string_view::npos ? region : region.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Decoded with replacement, so a stray bad byte does not cost the whole line; the head
        // scan is stricter.
        const Json v = parse_line(text::lossy_utf8(line));
        if (!v.is_discarded()) {
          if (auto msg = message_of(v, codex); msg && usable(msg->second))
            return LastMessage{msg->first, clip(msg->second)};
        }
        if (nl == std::string_view::npos) break;
        end = *first + nl;
      }
      // The piece before first is the end of a line whose start is not in buf yet. With the line
      // feed at 1200, first is 1201 and the next round ends at 1200, so that line is taken up
      // again with more in front of it.
      pending_end = *first == 0 ? 0 : *first - 1;
    }
    if (start == tail_start) return std::nullopt;
    window *= 2;
  }
}

// Rejects text that is empty after trimming or opens with one of three markers; last_message then
// goes on to an older line.
bool usable(std::string_view t) {
  const std::string_view s = text::trim(t);
  return !s.empty() && !s.starts_with("<") && !s.starts_with("[Image") && !s.starts_with("Caveat:");
}

// Folds each run of white space into one space and ends after kClipChars characters, counted as
// code points and not bytes.
std::string clip(std::string_view t) {
  const std::string_view s = text::trim(t);
  std::string out;
  out.reserve(std::min(s.size(), kClipChars * 4 + 3));
  std::size_t chars = 0;
  // A space is owed, not written, until another character follows, so none is left at the end of
  // an unclipped text.
  bool space = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = text::decode_one(s, pos);
    if (text::is_unicode_space(c)) {
      space = true;
      continue;
    }
    if (space) {
      if (chars == kClipChars) return out + "…";
      out += ' ';
      ++chars;
      space = false;
    }
    // Reached just when one more character exists, so a text of exactly kClipChars gets no
    // ellipsis.
    if (chars == kClipChars) return out + "…";
    out.append(s.substr(start, pos - start));
    ++chars;
  }
  return out;
}

// Looks for the last piece of 36 bytes shaped 8-4-4-4-12 in hex digits and dashes; a stem without
// one is returned whole.
std::string codex_session_id(std::string_view stem) {
  if (stem.size() < 36) return std::string(stem);
  // The decrement happens in the test: for 44 bytes the body sees starts 8 down to 0, and the
  // unsigned count does not wrap inside it.
  for (std::size_t start = stem.size() - 36 + 1; start-- > 0;) {
    if (!is_char_boundary(stem, start) || !is_char_boundary(stem, start + 36)) continue;
    const std::string_view w = stem.substr(start, 36);
    bool ok = true;
    for (std::size_t i = 0; i < 36 && ok; ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) ok = w[i] == '-';
      else ok = is_hex(w[i]);
    }
    if (ok) return std::string(w);
  }
  return std::string(stem);
}

// Gives the last path part that is neither empty nor a single dot: /w/app/./ gives app. The root
// has no part and a closing .. names no folder by itself, so both give nothing.
std::optional<std::string> folder_label(std::string_view cwd) {
  std::string_view last;
  bool any = false;
  std::size_t pos = 0;
  while (pos <= cwd.size()) {
    const std::size_t slash = std::min(cwd.find('/', pos), cwd.size());
    const std::string_view part = cwd.substr(pos, slash - pos);
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    pos = slash + 1;
  }
  if (!any || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<stdfs::path> find_claude(const stdfs::path& home, std::string_view cwd, std::int64_t started_at) {
  return find_claude_with(home, cwd, started_at, [](const stdfs::path& p) { return scan_head(p); });
}

std::optional<stdfs::path> find_codex(const stdfs::path& home, std::string_view cwd, std::int64_t started_at) {
  return find_codex_with(home, cwd, started_at, [](const stdfs::path& p) { return scan_head(p); });
}

// Sorts by the bytes of the file name, which puts zero-padded years, months and days newest first.
// A folder that cannot be opened gives an empty list.
std::vector<stdfs::path> read_sorted_desc(const stdfs::path& folder) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(),
            [](const stdfs::path& a, const stdfs::path& b) { return a.filename().native() > b.filename().native(); });
  return out;
}

// --- Requests and records --------------------------------------------------------------------

Result<std::vector<PreviewReq>> read_preview_reqs(const nlohmann::json& reqs) {
  static const auto req = json::Struct<PreviewReq>("PreviewReq")
                              .required("cwd", &PreviewReq::cwd, json::as_string)
                              .required("agent", &PreviewReq::agent, json::as_string)
                              .required("started_at", &PreviewReq::started_at, json::as_i64);
  return json::decode_value<std::vector<PreviewReq>>(reqs,
                                                     json::list<PreviewReq>([](json::Source& s) { return req(s); }));
}

ordered_json to_json(const HistorySession& s) {
  ordered_json o;
  o["cwd"] = s.cwd;
  o["agent"] = s.agent;
  o["session_id"] = s.session_id;
  o["started_at"] = s.started_at;
  o["updated_ms"] = s.updated_ms;
  o["preview"] = s.preview ? ordered_json(*s.preview) : ordered_json(nullptr);
  o["label"] = s.label ? ordered_json(*s.label) : ordered_json(nullptr);
  return o;
}

ordered_json to_json(const Preview& p) {
  ordered_json o;
  o["cwd"] = p.cwd;
  o["started_at"] = p.started_at;
  o["text"] = p.message ? ordered_json(p.message->text) : ordered_json(nullptr);
  o["role"] = p.message ? ordered_json(p.message->role) : ordered_json(nullptr);
  return o;
}

// --- Cache -----------------------------------------------------------------------------------

std::optional<TranscriptCache::Stamp> TranscriptCache::stamp_of(const stdfs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return Stamp{static_cast<std::int64_t>(st.st_size),
               static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The caller holds mutex_, and the reference is good only while it does, since another call may
// clear the map. A new key in a full map empties it all; a changed stamp empties just that entry.
TranscriptCache::Entry& TranscriptCache::entry_locked(const std::string& key, const Stamp& stamp) {
  if (entries_.size() >= kMaxEntries && !entries_.contains(key)) entries_.clear();
  Entry& e = entries_[key];
  if (e.stamp != stamp) e = Entry{stamp, {}, {}, {}};
  return e;
}

std::optional<Head> TranscriptCache::head(const stdfs::path& file) {
  const auto stamp = stamp_of(file);
  // Without a stamp a result could not be checked for age later, so it is not stored.
  if (!stamp) return history_preview::scan_head(file);
  {
    std::lock_guard lock(mutex_);
    Entry& e = entry_locked(file.native(), *stamp);
    if (e.head) return *e.head;
  }
  // Scanned without the lock, so other files stay available meanwhile; two threads may scan the
  // same file and both store it.
  auto head = history_preview::scan_head(file);
  // A file that changed while it was read keeps its new stamp's entry empty.
  if (stamp_of(file) == stamp) {
    std::lock_guard lock(mutex_);
    // Looked up anew, because the entry may have been cleared while the lock was released.
    entry_locked(file.native(), *stamp).head = head;
  }
  return head;
}

std::optional<LastMessage> TranscriptCache::last_message(const stdfs::path& file, std::string_view agent) {
  const bool codex = agent == "codex";
  const auto stamp = stamp_of(file);
  if (!stamp) return history_preview::last_message(file, agent);
  {
    std::lock_guard lock(mutex_);
    Entry& e = entry_locked(file.native(), *stamp);
    // The two layouts read the same file differently, so each has its own slot.
    auto& slot = codex ? e.codex_message : e.claude_message;
    if (slot) return *slot;
  }
  auto msg = history_preview::last_message(file, agent);
  if (stamp_of(file) == stamp) {
    std::lock_guard lock(mutex_);
    Entry& e = entry_locked(file.native(), *stamp);
    (codex ? e.codex_message : e.claude_message) = msg;
  }
  return msg;
}

std::int64_t TranscriptCache::mtime_ms(const stdfs::path& file) { return history_preview::mtime_ms(file); }

// --- Commands --------------------------------------------------------------------------------

History::History(std::shared_ptr<TranscriptCache> cache) : cache_(std::move(cache)) {}

std::optional<stdfs::path> History::find_claude(const stdfs::path& home, std::string_view cwd,
                                                std::int64_t started_at) const {
  return find_claude_with(home, cwd, started_at, [this](const stdfs::path& p) { return cache_->head(p); });
}

std::optional<stdfs::path> History::find_codex(const stdfs::path& home, std::string_view cwd,
                                               std::int64_t started_at) const {
  return find_codex_with(home, cwd, started_at, [this](const stdfs::path& p) { return cache_->head(p); });
}

// Gathers claude sessions per folder, then codex ones by date, sorts them together by last change
// and keeps up to limit per folder.
std::vector<HistorySession> History::sessions(const stdfs::path& home, const std::vector<std::string>& cwds,
                                              std::uint64_t limit) const {
  std::vector<HistorySession> all;
  if (home.empty()) return all;
  for (const auto& cwd : cwds) {
    std::error_code ec;
    stdfs::directory_iterator it(home / ".claude" / "projects" / project_dir_name(cwd), ec);
    if (ec) continue;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto& p = it->path();
      if (!has_jsonl_extension(p)) continue;
      auto head = cache_->head(p);
      if (!head || (head->cwd && *head->cwd != cwd)) continue;
      const std::string stem = p.stem().native();
      // The stem serves as the session id and must be valid UTF-8 to go into JSON.
      if (stem.empty() || !text::is_valid_utf8(stem)) continue;
      auto msg = cache_->last_message(p, "claude");
      all.push_back({cwd, "claude", stem, head->started_at, cache_->mtime_ms(p),
                     msg ? std::optional<std::string>(msg->text) : std::nullopt, folder_label(cwd)});
    }
  }

  // Codex: year, month and day folders newest first, at most 400 transcripts.
  std::vector<stdfs::path> candidates;
  const auto is_dir = [](const stdfs::path& p) {
    std::error_code ec;
    return stdfs::is_directory(p, ec);
  };
  for (const auto& year : read_sorted_desc(home / ".codex" / "sessions")) {
    // Tested at each level so that listing stops once enough files are held. They are counted
    // before their cwd is known, so transcripts of other folders take up places too.
    if (candidates.size() >= kCodexCandidates) break;
    if (!is_dir(year)) continue;
    for (const auto& month : read_sorted_desc(year)) {
      if (candidates.size() >= kCodexCandidates) break;
      if (!is_dir(month)) continue;
      for (const auto& day : read_sorted_desc(month)) {
        if (candidates.size() >= kCodexCandidates) break;
        if (!is_dir(day)) continue;
        for (const auto& file : read_sorted_desc(day)) {
          if (candidates.size() >= kCodexCandidates) break;
          if (has_jsonl_extension(file)) candidates.push_back(file);
        }
      }
    }
  }
  for (const auto& p : candidates) {
    auto head = cache_->head(p);
    if (!head || !head->cwd) continue;
    if (std::find(cwds.begin(), cwds.end(), *head->cwd) == cwds.end()) continue;
    const std::string stem = p.stem().native();
    // A stem that is not UTF-8 gives an empty id here and the session stays, unlike the claude
    // branch, which skips it.
    std::string id = stem.empty() || !text::is_valid_utf8(stem) ? std::string() : codex_session_id(stem);
    auto msg = cache_->last_message(p, "codex");
    all.push_back({*head->cwd, "codex", std::move(id), head->started_at, cache_->mtime_ms(p),
                   msg ? std::optional<std::string>(msg->text) : std::nullopt, folder_label(*head->cwd)});
  }

  // Stable, so sessions of equal time keep the order they were gathered in, claude before codex.
  std::stable_sort(all.begin(), all.end(),
                   [](const HistorySession& a, const HistorySession& b) { return a.updated_ms > b.updated_ms; });
  std::unordered_map<std::string, std::uint64_t> counts;
  std::vector<HistorySession> kept;
  for (auto& s : all) {
    auto& n = counts[s.cwd];
    // Newest come first, so with limit 2 and times 30, 20 and 10 in one folder the 10 is dropped.
    if (n < limit) {
      ++n;
      kept.push_back(std::move(s));
    }
  }
  return kept;
}

// Gives one preview per request, in the same order, even when no transcript matches. cwd and
// started_at are the request's own, so a caller can pair them up.
std::vector<Preview> History::previews(const stdfs::path& home, const std::vector<PreviewReq>& reqs) const {
  std::vector<Preview> out;
  out.reserve(reqs.size());
  for (const auto& r : reqs) {
    const bool codex = r.agent == "codex";
    auto file = codex ? find_codex(home, r.cwd, r.started_at) : find_claude(home, r.cwd, r.started_at);
    Preview p{r.cwd, r.started_at, std::nullopt};
    if (file) p.message = cache_->last_message(*file, r.agent);
    out.push_back(std::move(p));
  }
  return out;
}

// One instance is made at the first call and kept until exit, so its users share one cache.
const History& shared_history() {
  static const History history;
  return history;
}

}  // namespace korvane::history_preview
