/*
 * Saves a note and records its versions in a history file with one JSON object per line. save_note
 * holds one lock throughout: it reads the current file, compares its digest with the one the
 * caller expects, builds the new text from edits or full contents, writes it, and only then turns
 * to the history. note_history_with works on text alone and decides which old lines stay and
 * whether the new one can simply be appended. Once the note is written, trouble with the history
 * is reported beside the success and does not undo it.
 */
#include "commands/notes.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "commands/files.hpp"

namespace korvane::commands {

namespace {

using clock = std::chrono::system_clock;

// Two saves of one note (or of two notes sharing a history) must not read and write in between
// each other: the second would write over the first's version.
std::mutex g_save;

// True for bytes of the form 10xxxxxx, which in UTF-8 never begin a character. In "é" (C3 A9) it
// is true for A9 only.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// "YYYY-MM-DDTHH:MM:SS[.fff]Z", the form the interface writes; other forms are not judged here.
std::optional<clock::time_point> parse_iso(std::string_view s) {
  // Takes exactly n decimal digits; a sign, a blank or too short a text gives nullopt.
  auto num = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; i++) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // The length test has to come first, because the fixed positions after it are indexed without a
  // further check.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' || s.back() != 'Z') {
    return std::nullopt;
  }
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  int ms = 0;
  if (s.size() > 20) {
    if (s[19] != '.' || s.size() < 22) return std::nullopt;
    auto frac = num(20, s.size() - 21);
    if (!frac) return std::nullopt;
    ms = *frac;
    // Brings the fraction to three digits: ".5" is read as 5 and becomes 500, ".123456" is read as
    // 123456 and becomes 123.
    for (std::size_t n = s.size() - 21; n > 3; n--) ms /= 10;
    for (std::size_t n = s.size() - 21; n < 3; n++) ms *= 10;
  } else if (s.size() != 20) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  // ok() refuses days such as 30 February. A second of 60 is accepted and carries over in the sum,
  // so 23:59:60 becomes midnight of the next day.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(*h) + std::chrono::minutes(*mi) + std::chrono::seconds(*se) +
         std::chrono::milliseconds(ms);
}

// One history line the reader would keep: its time when it is in our form, and how to compare
// its text with another version's.
struct Line {
  // Points into the text given to note_history_with, so a Line must not outlive it.
  std::string_view bytes;
  // Empty when the time is in another form. Such a line is never dropped for its age.
  std::optional<clock::time_point> at;
  // The text as its JSON string literal, for lines in the form this file and the interface write
  // ({"at":"…","md":"…"}: both encoders escape alike, so equal texts give equal literals).
  std::string_view md_literal;
  // The decoded text, for lines in another form.
  std::optional<std::string> md;
};

// Null for a line the interface's reader would skip (blank, not JSON, no string "at" or "md").
std::optional<Line> read_line(std::string_view line) {
  constexpr std::string_view head = R"({"at":")";
  constexpr std::string_view middle = R"(","md":")";
  // The quick way for lines in our own form, which avoids decoding the whole note. A backslash in
  // the time sends the line to the full parser below.
  if (line.starts_with(head) && line.ends_with("\"}")) {
    const auto end = line.find('"', head.size());
    if (end != std::string_view::npos && line.substr(end).starts_with(middle) &&
        line.substr(head.size(), end - head.size()).find('\\') == std::string_view::npos) {
      const std::string_view at = line.substr(head.size(), end - head.size());
      // Keeps both quotes and leaves out the closing brace. In {"at":"T","md":"hi"} the time ends
      // at 8, so the literal starts at 8 + 8 - 1 = 15 and is 19 - 15 = 4 bytes long: "hi" with its
      // quotes.
      const auto literal = line.substr(end + middle.size() - 1, line.size() - 1 - (end + middle.size() - 1));
      return Line{line, parse_iso(at), literal, std::nullopt};
    }
  }
  if (text::trim(line).empty()) return std::nullopt;
  // With exceptions switched off, bad JSON gives a discarded value, which is not an object and so
  // falls out in the next line.
  const auto v = nlohmann::json::parse(line, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  const auto at = v.find("at");
  const auto md = v.find("md");
  if (at == v.end() || md == v.end() || !at->is_string() || !md->is_string()) return std::nullopt;
  return Line{line, parse_iso(at->get_ref<const std::string&>()), {}, md->get<std::string>()};
}

std::string json_literal(std::string_view s) {
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw.
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The file's text, or none when there is no file; an error when it is there but unreadable.
Result<std::optional<std::string>> read_if_there(const std::string& path) {
  auto text = read_text_file(path);
  if (text) return std::optional<std::string>(std::move(*text));
  struct stat st {};
  // lstat looks at the link itself, so a symlink whose target is gone counts as there and gives
  // the read error instead of passing for a missing file.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
  return std::unexpected(text.error());
}

// All offsets are byte positions in the old text, not in the result so far. Edits must be sorted
// and must not overlap, but may touch. On "abcdef", 1..3 to "X" and then 3..3 to "Y" gives
// "aXYdef".
Result<std::string> apply_edits(std::string_view old, const std::vector<NoteEdit>& edits) {
  std::string out;
  out.reserve(old.size());
  std::uint64_t at = 0;
  for (const auto& e : edits) {
    if (e.from < at || e.to < e.from || e.to > old.size()) {
      return fail(fmt::format("edit {}..{} out of order or past the end ({} bytes)", e.from, e.to, old.size()));
    }
    // An edge at the very end has no byte to look at and is always a boundary. Elsewhere, a cut
    // inside a multi-byte character would leave broken UTF-8.
    for (const auto edge : {e.from, e.to}) {
      if (edge < old.size() && is_continuation(static_cast<unsigned char>(old[edge]))) {
        return fail(fmt::format("edit {}..{} begins or ends inside a character", e.from, e.to));
      }
    }
    out.append(old.substr(at, e.from - at));
    out.append(e.text);
    at = e.to;
  }
  out.append(old.substr(at));
  return out;
}

Result<void> append_file(const std::string& path, std::string_view bytes) {
  // There is no O_CREAT, so the file must already exist; save_note takes the other way when it
  // does not.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (fd.fd < 0) return fail("open: " + fs::os_error(errno));
  if (auto wrote = send_all(fd.fd, bytes); !wrote) return fail("write: " + wrote.error());
  if (::fsync(fd.fd) != 0) return fail("sync: " + fs::os_error(errno));
  return {};
}

}  // namespace

std::string iso_millis(clock::time_point now) {
  // floor rounds towards the past even before 1970, so the time of day below never becomes
  // negative.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(now);
  const auto day = std::chrono::floor<std::chrono::days>(ms);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{ms - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

std::string note_digest_of(std::string_view bytes) {
  // 16 bytes of unkeyed BLAKE2b, written as 32 lower-case hex digits, high half of each byte
  // first.
  unsigned char out[16];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (const unsigned char c : out) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

Result<std::string> note_digest(const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(text.error());
  return note_digest_of(*text);
}

// Gives back an unchanged update when the newest kept version has the same text or when the new
// line alone exceeds the size limit. Only the newest is compared, so saving A, B and A again
// records three versions.
HistoryUpdate note_history_with(std::string_view file, std::string_view md, clock::time_point now) {
  std::vector<Line> kept;
  bool dropped = false;
  for (std::size_t start = 0; start < file.size();) {
    auto end = file.find('\n', start);
    if (end == std::string_view::npos) end = file.size();
    auto line = read_line(file.substr(start, end - start));
    // A line exactly as old as the span stays, and so does one dated in the future, because its
    // age is negative.
    if (line && line->at && now - *line->at > kNoteHistorySpan) line.reset();
    if (line) {
      kept.push_back(*line);
    } else {
      dropped = true;
    }
    start = end + 1;
  }
  const std::string literal = json_literal(md);
  if (!kept.empty()) {
    const Line& newest = kept.back();
    // Literals are compared with literals and decoded text with decoded text, depending on how
    // read_line took the line.
    if (newest.md ? *newest.md == md : newest.md_literal == literal) return {};
  }
  const std::string added = R"({"at":")" + iso_millis(now) + R"(","md":)" + literal + "}\n";
  std::uint64_t bytes = added.size();
  for (const auto& l : kept) bytes += l.bytes.size() + 1;
  // Drops the oldest lines until the rest fits. With a limit of 100, old lines of 40 and 50 bytes
  // and a new one of 30, the sum of 120 falls to 80 after the first is dropped.
  std::size_t first = 0;
  while (bytes > kNoteHistoryMaxBytes && first < kept.size()) bytes -= kept[first++].bytes.size() + 1;
  if (bytes > kNoteHistoryMaxBytes) return {};
  HistoryUpdate out;
  out.changed = true;
  // Appending is possible only if every old line stays. The file must also end in a line break, or
  // the new line would be joined to the last one.
  if (!dropped && first == 0 && (file.empty() || file.back() == '\n')) {
    out.file.reserve(file.size() + added.size());
    out.file.append(file).append(added);
    out.kept_prefix = file.size();
    return out;
  }
  for (std::size_t i = first; i < kept.size(); i++) out.file.append(kept[i].bytes).append("\n");
  out.file.append(added);
  return out;
}

nlohmann::ordered_json to_json(const NoteSaved& saved) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  switch (saved.outcome) {
    case NoteSaveOutcome::Saved:
      out["digest"] = saved.digest;
      if (!saved.error.empty()) out["history"] = saved.error;
      break;
    case NoteSaveOutcome::Changed:
      out["changed"] = true;
      break;
    case NoteSaveOutcome::Unreadable:
      out["unreadable"] = saved.error;
      break;
  }
  return out;
}

// An error result means the request could not be carried out. A note that changed or cannot be
// read is a normal outcome for the caller to handle.
Result<NoteSaved> save_note(const NoteSaveRequest& request, clock::time_point now) {
  std::lock_guard lock(g_save);
  auto current = read_if_there(request.path);
  if (!current) return NoteSaved{NoteSaveOutcome::Unreadable, {}, current.error()};
  // Stays empty when there is no file, which is distinct from the digest of an empty file.
  const std::optional<std::string> digest = *current ? std::optional(note_digest_of(**current)) : std::nullopt;
  std::string text;
  // The file's own text goes into the history first when another writer changed it.
  std::optional<std::string> theirs;
  if (request.edits) {
    // Edits make sense only against the text they were computed from, so a missing or different
    // file refuses them before anything is written.
    if (!*current || digest != request.expect) return NoteSaved{NoteSaveOutcome::Changed, {}, {}};
    auto edited = apply_edits(**current, *request.edits);
    if (!edited) return std::unexpected(edited.error());
    text = std::move(*edited);
    if (!text::is_valid_utf8(text)) return fail("the edited note is not UTF-8");
  } else {
    text = request.contents;
    // Full contents overwrite even an unexpected text, so that text is set aside for the history.
    // Nothing is set aside when it equals the new one.
    if (*current && digest != request.expect && **current != text) theirs = std::move(**current);
  }
  auto wrote = write_text_file(request.path, text);
  if (!wrote) return std::unexpected(wrote.error());
  NoteSaved saved{NoteSaveOutcome::Saved, note_digest_of(text), {}};
  if (!request.history) return saved;

  const std::string& path = *request.history;
  auto old = read_if_there(path);
  // A history that is there but cannot be read is left as it is, never started over.
  if (!old) {
    saved.error = "history not read, this version is not recorded: " + old.error();
    return saved;
  }
  const std::string before = old->value_or("");
  HistoryUpdate update{false, before, before.size()};
  // The other writer's text goes first, so it stands in the history before the version that
  // replaced it. Both lines carry the same time.
  for (const std::string* version : {theirs ? &*theirs : nullptr, &text}) {
    if (!version) continue;
    auto next = note_history_with(update.file, *version, now);
    if (!next.changed) continue;
    // The smaller prefix is the part of the original file still untouched after both rounds. If
    // 200 bytes grow to 260 and then further, the prefixes are 200 and 260, and everything from
    // 200 on is appended.
    update.kept_prefix = std::min(update.kept_prefix, next.kept_prefix);
    update.file = std::move(next.file);
    update.changed = true;
  }
  if (!update.changed) return saved;
  Result<void> put;
  // Appends only to a file that exists and whose old content is wholly kept. Otherwise the history
  // is written anew, which also covers the first version.
  if (*old && update.kept_prefix == before.size()) {
    put = append_file(path, std::string_view(update.file).substr(before.size()));
  } else {
    std::error_code ec;
    // A failure here is not checked by itself; the write that follows then fails and is reported.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    put = write_text_file(path, update.file);
  }
  if (!put) saved.error = "history write failed: " + put.error();
  return saved;
}

}  // namespace korvane::commands
