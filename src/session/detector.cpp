#include "session/detector.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <string.h>  // memmem

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/contract.hpp"

namespace korvane::session {

namespace {

using namespace std::chrono_literals;

constexpr auto kBusyWindow = 3s;
constexpr auto kOutputWindow = 2s;
constexpr auto kInputWindow = 2s;
constexpr std::uint32_t kMaxContextPct = 100;

namespace contract = agents::contract;

constexpr std::string_view kClaudeQuestion = contract::kClaudeApprovalQuestion;
constexpr std::array<std::string_view, 3> kClaudeApproval = {kClaudeQuestion, contract::kClaudeFirstChoice,
                                                             contract::kClaudeRefusalChoice};
constexpr std::array<std::string_view, 3> kCodexApproval = {contract::kCodexApprovalQuestion,
                                                            contract::kCodexFirstChoice, contract::kCodexRefusalChoice};
constexpr std::string_view kBusyMarker = contract::kBusyMarker;
constexpr std::array<std::string_view, 3> kChromeMarkers = {
    contract::kChromeToolPrefix, contract::kChromeToolPrefixUnderscored, contract::kChromeToolLabel};
constexpr std::string_view kBoxCorner = contract::kToolBoxCorner;
constexpr std::string_view kCodexTool = "Shell";

// A marker may straddle the end of the part of the log already searched.
constexpr std::size_t kMarkerOverlap = [] {
  std::size_t n = 0;
  for (auto m : kChromeMarkers) n = std::max(n, m.size());
  return n - 1;
}();

constexpr std::string_view kTokensPattern = "[\u2191\u2193\u2B06\u2B07]\\s*([0-9]+(?:\\.[0-9]+)?[kKmM]?)\\s*tokens";
constexpr std::string_view kContextPattern =
    "(?i)(?:([0-9]+)%[^a-zA-Z%]{0,12}context|context(?:\\s*window)?[^0-9]{0,12}([0-9]+)%)";
constexpr std::string_view kTabIdPattern = "(?:\u30BF\u30D6|tab(?:\\s*id)?)[^0-9]{0,16}([0-9]{6,})";
// The tool name after the box corner: skip White_Space (listed out, since "\s" in this mode also
// takes U+180E) and box lines, then take letters, digits, '-', ':' and '_'. Matched anchored.
constexpr std::string_view kToolNamePattern =
    "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{2500}]*+([\\p{Alphabetic}\\p{N}:_-]*)";

pcre2_code* compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                   &error, &offset, nullptr);
  if (code == nullptr) {
    // The patterns are fixed texts: a failure here is a programming error.
    std::array<PCRE2_UCHAR, 256> message{};
    pcre2_get_error_message(error, message.data(), message.size());
    std::fprintf(stderr, "detector pattern does not compile at %zu: %s\n", static_cast<std::size_t>(offset),
                 reinterpret_cast<const char*>(message.data()));
    std::abort();
  }
  // Without a JIT the interpreter gives the same answers, only slower.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
  return code;
}

// Compiled on first use, shared by every detector of the process and never freed.
struct Patterns {
  pcre2_code* tokens = compile(kTokensPattern);
  pcre2_code* context = compile(kContextPattern);
  pcre2_code* tab_id = compile(kTabIdPattern);
  pcre2_code* tool_name = compile(kToolNamePattern);
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

bool contains_all(std::string_view haystack, const std::array<std::string_view, 3>& needles) {
  return std::all_of(needles.begin(), needles.end(), [haystack](std::string_view n) { return contains(haystack, n); });
}

// Position of the last occurrence of `needle` in `haystack`.
std::optional<std::size_t> last_occurrence(std::string_view haystack, std::string_view needle) {
  std::optional<std::size_t> found;
  std::size_t from = 0;
  while (from < haystack.size()) {
    const void* hit = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
    found = at;
    from = at + 1;
  }
  return found;
}

// Whether `haystack` holds "context" in any mix of ASCII case. The context pattern cannot match
// without it (no other character folds to these letters), so a screen without it skips the
// pattern search, the costliest part of most evaluations.
bool mentions_context(std::string_view haystack) {
  constexpr std::string_view kWord = "context";
  constexpr std::size_t kX = 5;  // the rarest letter, searched first
  const auto matches_at = [haystack, kWord](std::size_t x) {
    if (x < kX || x - kX + kWord.size() > haystack.size()) return false;
    for (std::size_t i = 0; i < kWord.size(); ++i) {
      if ((haystack[x - kX + i] | 0x20) != kWord[i]) return false;
    }
    return true;
  };
  for (const char x : {'x', 'X'}) {
    std::size_t from = 0;
    while (from < haystack.size()) {
      const void* hit = std::memchr(haystack.data() + from, x, haystack.size() - from);
      if (hit == nullptr) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
      if (matches_at(at)) return true;
      from = at + 1;
    }
  }
  return false;
}

std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char d : digits) {
    value = value * 10 + static_cast<std::uint64_t>(d - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

struct Detector::Scratch {
  pcre2_match_data* data = pcre2_match_data_create(4, nullptr);
  Scratch() {
    if (data == nullptr) std::abort();  // out of memory
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { pcre2_match_data_free(data); }

  /// Searches `subject` from `offset`; returns PCRE2's result code. Subjects are always valid
  /// UTF-8 (grid text and log are built from scalar values), so the check is skipped.
  int match(const pcre2_code* code, std::string_view subject, std::size_t offset, std::uint32_t options = 0) {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset,
                       options | PCRE2_NO_UTF_CHECK, data, nullptr);
  }
  /// Group `g` of the last successful match, or nothing when it did not take part.
  std::optional<std::string_view> group(std::string_view subject, int g) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    if (ov[2 * g] == PCRE2_UNSET) return std::nullopt;
    return subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
  }
  std::size_t match_start() const { return pcre2_get_ovector_pointer(data)[0]; }
};

Detector::Detector() : Detector(SystemClock::shared()) {}

Detector::Detector(std::shared_ptr<const Clock> clock)
    : clock_(std::move(clock)), scratch_(std::make_unique<Scratch>()) {
  patterns();  // compile up front, off the first evaluation's clock
  screen_.reserve(Grid::rows * (Grid::cols + 1));
}

Detector::Detector(Detector&&) noexcept = default;
Detector& Detector::operator=(Detector&&) noexcept = default;
Detector::~Detector() = default;

std::optional<DetectorOutput> Detector::feed(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  seen_output_ = true;
  last_output_at_ = clock_->now();
  parser_.advance(grid_, bytes);
  return evaluate();
}

std::optional<DetectorOutput> Detector::evaluate() {
  const Patterns& re = patterns();
  grid_.flatten_into(screen_);
  const std::string_view screen = screen_;
  const bool claude_approval = contains_all(screen, kClaudeApproval);
  const bool codex_approval = contains_all(screen, kCodexApproval);

  const auto now = clock_->now();
  if (contains(screen, kBusyMarker)) busy_seen_at_ = now;
  const bool busy = busy_seen_at_ && now - *busy_seen_at_ < kBusyWindow;
  const bool recent_output = last_output_at_ && now - *last_output_at_ < kOutputWindow;

  const bool marker = chrome_marker_in_log();
  const bool input_window = last_input_at_ && now - *last_input_at_ < kInputWindow;
  waits_on_clock_ = busy || recent_output || input_window || marker;
  if (marker) {
    uses_cic_ = true;
    last_cic_at_ms_ = static_cast<std::uint64_t>(std::max<std::int64_t>(clock_->unix_ms(), 0));
    if (auto id = first_tab_id()) cic_tab_id_ = std::move(*id);
  }

  // The token pattern ends in the word "tokens": without it there is nothing to search for.
  if (contains(screen, "tokens") && scratch_->match(re.tokens, screen, 0) > 0) {
    const auto count = scratch_->group(screen, 1);
    if (!tokens_ || *tokens_ != *count) tokens_ = std::string(*count);
  }

  if (mentions_context(screen) && scratch_->match(re.context, screen, 0) > 0) {
    auto digits = scratch_->group(screen, 1);
    if (!digits) digits = scratch_->group(screen, 2);
    if (auto pct = parse_u32(digits.value_or(""))) {
      if (*pct <= kMaxContextPct) context_pct_ = *pct;
    }
  }

  std::optional<std::string> tool;
  if (claude_approval) {
    tool = approval_tool(screen);
  } else if (codex_approval) {
    tool = std::string(kCodexTool);
  }

  SessionStatus status;
  if (!seen_output_) {
    status = SessionStatus::Starting;
  } else if (claude_approval || codex_approval) {
    status = SessionStatus::AwaitingApproval;
  } else if (busy) {
    status = SessionStatus::Running;
  } else if (input_window) {
    status = SessionStatus::Running;
  } else if (recent_output && last_ && last_->status == SessionStatus::Running) {
    // Output keeps a running session running, but never lifts an idle one.
    status = SessionStatus::Running;
  } else {
    status = SessionStatus::AwaitingInput;
  }

  DetectorOutput out{status, uses_cic_, std::move(tool), tokens_, cic_tab_id_, context_pct_, last_cic_at_ms_};
  if (last_ && *last_ == out) return std::nullopt;
  last_ = out;
  return out;
}

bool Detector::chrome_marker_in_log() {
  const std::string_view log = grid_.recent();
  const std::uint64_t base = grid_.recent_dropped();
  const std::uint64_t end = base + log.size();
  std::uint64_t from = std::max(marker_scanned_to_, base);
  from = from >= base + kMarkerOverlap ? from - kMarkerOverlap : base;
  const std::string_view fresh = log.substr(static_cast<std::size_t>(from - base));
  for (auto marker : kChromeMarkers) {
    if (auto at = last_occurrence(fresh, marker)) {
      latest_marker_ = std::max(latest_marker_.value_or(0), from + *at);
    }
  }
  marker_scanned_to_ = end;
  // Trimming only removes the oldest bytes, so some marker is in the log exactly when the
  // newest one still is.
  return latest_marker_ && *latest_marker_ >= base;
}

std::optional<std::string> Detector::first_tab_id() {
  const std::string_view log = grid_.recent();
  const std::uint64_t base = grid_.recent_dropped();
  if (tab_settled_ && tab_settled_->start >= base) return tab_settled_->id;
  tab_settled_.reset();

  // The pattern has no look-behind, so whether a match starts at some position depends only on
  // the text from there on: trimming the front never changes a later match, and a start that
  // failed without reading to the end of the log fails for good. A search in hard-partial mode
  // tells those apart from starts that more text could still complete or extend.
  const std::size_t from = static_cast<std::size_t>(std::max(tab_scan_from_, base) - base);
  const pcre2_code* re = patterns().tab_id;
  std::optional<std::string> found;
  if (scratch_->match(re, log, from) > 0) found = std::string(*scratch_->group(log, 1));

  const int partial = scratch_->match(re, log, from, PCRE2_PARTIAL_HARD);
  if (partial > 0) {
    // Complete before the end of the log was ever read: appending cannot change it.
    tab_settled_ = TabMatch{base + scratch_->match_start(), std::string(*scratch_->group(log, 1))};
    tab_scan_from_ = tab_settled_->start;
  } else if (partial == PCRE2_ERROR_PARTIAL) {
    tab_scan_from_ = base + scratch_->match_start();
  } else {
    tab_scan_from_ = base + log.size();
  }
  return found;
}

std::optional<std::string> Detector::approval_tool(std::string_view screen) const {
  const std::size_t question = screen.find(kClaudeQuestion);
  const std::size_t corner = screen.substr(0, question).rfind(kBoxCorner);
  if (corner == std::string_view::npos) return std::nullopt;
  const std::size_t after = corner + kBoxCorner.size();
  const std::string_view between = screen.substr(after, question - after);
  if (scratch_->match(patterns().tool_name, between, 0, PCRE2_ANCHORED) <= 0) return std::nullopt;
  const auto name = scratch_->group(between, 1);
  if (!name || name->empty()) return std::nullopt;
  return std::string(*name);
}

}  // namespace korvane::session
