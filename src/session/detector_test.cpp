/*
 * Drives Detector through scripted terminal output and compares each DetectorOutput it returns
 * with an exact expected value. Most tests are tables of scenarios: draw builds a screen as escape
 * sequences, the step helpers pair an action with its expected output, and run plays the steps in
 * order on a fresh detector. Time comes from a ManualClock shared between test and detector, so
 * window edges are checked to the millisecond without sleeping. Chrome-control facts are also
 * checked on random streams, where a PCRE2 search and a substring search over the grid's whole log
 * supply the expected values.
 */
#include "session/detector.hpp"

#include <gtest/gtest.h>

// Must come before pcre2.h: the header uses it to map generic names such as pcre2_compile to the
// 8-bit functions, which take the log's UTF-8 bytes as they are.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace korvane::session {

// Readable failures for outputs.
std::string_view status_name(SessionStatus s) {
  switch (s) {
    case SessionStatus::Starting:
      return "Starting";
    case SessionStatus::Running:
      return "Running";
    case SessionStatus::AwaitingInput:
      return "AwaitingInput";
    case SessionStatus::AwaitingApproval:
      return "AwaitingApproval";
    case SessionStatus::Error:
      return "Error";
    case SessionStatus::Exited:
      return "Exited";
  }
  return "?";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DetectorOutput and outside the unnamed one. It also serves the optional outputs the tests
// compare, because the optional printer prints its contained value the same way.
void PrintTo(const DetectorOutput& o, std::ostream* os) {
  // Quotes mark a present string, so an empty one prints as "" and cannot be confused with the
  // bare dash for an absent one.
  auto text = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; };
  *os << "{" << status_name(o.status) << " cic=" << o.uses_cic << " tool=" << text(o.approval_tool)
      << " tokens=" << text(o.tokens) << " tab=" << text(o.cic_tab_id)
      << " pct=" << (o.context_pct ? std::to_string(*o.context_pct) : "-")
      << " cic_at=" << (o.last_cic_at_ms ? std::to_string(*o.last_cic_at_ms) : "-") << "}";
}

namespace {

using namespace std::chrono_literals;
using Status = SessionStatus;
using Out = DetectorOutput;
// As an expected result this means that the call reported nothing new, not that the detector's
// facts are empty.
constexpr std::optional<Out> none = std::nullopt;
constexpr std::uint64_t kStartMs = 1'700'000'000'000;  // ManualClock's first wall-clock time

// A screen drawn the way the agents draw: clear, then each text at its row.
std::string draw(const std::vector<std::string>& rows) {
  // Escape sequences reach the grid but not its log of printed characters. The clear therefore
  // removes earlier screen text only, and the log still holds what was drawn before.
  std::string out = "\x1b[2J\x1b[H";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Cursor addresses count from 1, so index 0 goes to row 1. Addressing each row directly, with
    // no line breaks, means that drawing never scrolls the screen.
    out += "\x1b[" + std::to_string(r + 1) + ";1H" + rows[r];
  }
  return out;
}

// These two lines and the question "Do you want to proceed?" are the three texts a claude prompt
// needs together. They are separate constants so that scenarios can drop or alter one of them.
const std::string kClaudeChoices = "\u276F 1. Yes";
const std::string kClaudeNo = "  2. No, and tell Claude what to do differently (esc)";

// Only the top border varies, because that is where the tool name is looked for. The body reads
// "Bash command" in every case, so a scenario expecting no tool also shows that the body is not
// taken for a name.
std::string claude_prompt(const std::string& box_top) {
  return draw({box_top, "\u2502 Bash command", "\u2502   ls -la", "\u2502 Do you want to proceed?",
               "\u2502 " + kClaudeChoices, "\u2502 " + kClaudeNo, "\u2570\u2500\u2500\u2500\u2500\u256F"});
}

// Has no box and no tool name in it; the expected name "Shell" comes from the detector's rule for
// this prompt.
const std::string kCodexPrompt = draw({"Would you like to run the following command?", "  $ cargo test",
                                       "\u203A 1. Yes, proceed", "  2. No, and tell Codex what to do differently esc"});

// One action and, for Feed and Evaluate, the exact output it must return. bytes matters only to
// Feed and wait only to Wait; expect is not checked for Wait and Input.
struct Step {
  enum class Do { Feed, Evaluate, Wait, Input } action;
  std::string bytes;
  std::chrono::milliseconds wait{};
  std::optional<Out> expect;
};

// A feed both delivers bytes and evaluates, so its expectation covers the screen after the whole
// chunk, not the states passed through inside it.
Step feed(std::string bytes, std::optional<Out> expect) {
  return {Step::Do::Feed, std::move(bytes), {}, std::move(expect)};
}
Step eval(std::optional<Out> expect) { return {Step::Do::Evaluate, {}, {}, std::move(expect)}; }
// Moves time without evaluating. A status change that falls due during the wait shows up at the
// next feed or eval step, which is why the scenarios pair waits with one of those.
Step wait(std::chrono::milliseconds d) { return {Step::Do::Wait, {}, d, none}; }
// Records a submitted input at the current time, again without evaluating; the following step
// reveals its effect.
Step input() { return {Step::Do::Input, {}, {}, none}; }

// The steps share one detector and one clock, so their order matters: each expectation depends on
// everything before it.
struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// A new clock and detector per scenario keep state from leaking between table rows, so rows can be
// added or reordered freely.
void run(const Scenario& s) {
  SCOPED_TRACE(s.name);
  auto clock = std::make_shared<ManualClock>();
  Detector d(clock);
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    // The index counts from 0 and includes waits and inputs, so "step 2" is the third entry in the
    // list.
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& step = s.steps[i];
    switch (step.action) {
      case Step::Do::Feed:
        EXPECT_EQ(d.feed(step.bytes), step.expect);
        break;
      case Step::Do::Evaluate:
        EXPECT_EQ(d.evaluate(), step.expect);
        break;
      case Step::Do::Wait:
        clock->advance(step.wait);
        break;
      case Step::Do::Input:
        d.set_last_input_at(clock->now());
        break;
    }
  }
}

void run_all(const std::vector<Scenario>& scenarios) {
  for (const auto& s : scenarios) run(s);
}

// Pins down the difference between evaluate, which reports its first result even with no output
// seen, and an empty feed, which does nothing.
TEST(Detector, FirstEvaluationAndEmptyFeeds) {
  auto clock = std::make_shared<ManualClock>();
  Detector d(clock);
  EXPECT_EQ(d.feed(""), none);  // no evaluation at all, so not even a first output
  EXPECT_FALSE(d.seen_output());
  EXPECT_EQ(d.last_output_at(), std::nullopt);
  EXPECT_EQ(d.evaluate(), Out{.status = Status::Starting});
  EXPECT_EQ(d.evaluate(), none);
  clock->advance(1s);
  d.feed("x");
  // Taken after the one-second advance, so it differs from the clock's start. The empty feed comes
  // another second later and must leave last_output_at at this value instead of moving it.
  const auto fed_at = clock->now();
  clock->advance(1s);
  EXPECT_EQ(d.feed(""), none);
  EXPECT_TRUE(d.seen_output());
  EXPECT_EQ(d.last_output_at(), fed_at);
}

TEST(Detector, ApprovalPrompts) {
  const std::string titled = "\u256D\u2500\u2500\u2500 Bash \u2500\u2500\u2500\u256E";
  const Out approval{.status = Status::AwaitingApproval};
  // Equality covers the whole output, so this starts from a bare approval and sets the tool alone;
  // an unexpected token count or tab id would fail the scenario too.
  auto with_tool = [&](const char* tool) {
    Out o = approval;
    o.approval_tool = tool;
    return o;
  };
  // The name search starts at the last U+256D before the question, passes over U+2500 and
  // whitespace, and then reads the name. With corners before "Read", "Edit-File:x_y" and, below
  // the question, "Write", the result is "Edit-File:x_y". In "mcp__korvane__session_list(x)" the
  // parenthesis ends the name.
  run_all({
      {"claude prompt under a titled box names the tool", {feed(claude_prompt(titled), with_tool("Bash"))}},
      {"claude prompt without a box corner has no tool",
       {feed(claude_prompt("\u2500\u2500\u2500 Bash \u2500\u2500\u2500"), approval)}},
      {"name after whitespace on a later row",
       {feed(draw({"\u256D\u2500\u2500\u2500", "   mcp__korvane__session_list(x)", "Do you want to proceed?",
                   kClaudeChoices, kClaudeNo}),
             with_tool("mcp__korvane__session_list"))}},
      {"a box character other than U+2500 ends the name search",
       {feed(claude_prompt("\u256D\u2500\u2500\u256E Bash"), approval)}},
      {"the last corner before the question counts",
       {feed(draw({"\u256D\u2500 Read", "\u256D\u2500 Edit-File:x_y", "Do you want to proceed?", kClaudeChoices,
                   kClaudeNo, "\u256D\u2500 Write"}),
             with_tool("Edit-File:x_y"))}},
      {"non-ASCII letters and digits belong to the name",
       {feed(draw({"\u256D\u2500\u2500 \u691C\u7D22\u0661\u00E9 ok", "Do you want to proceed?", kClaudeChoices,
                   kClaudeNo}),
             with_tool("\u691C\u7D22\u0661\u00E9"))}},
      {"two of the three claude texts are no prompt",
       {feed(draw({titled, "Do you want to proceed?", kClaudeChoices}), Out{.status = Status::AwaitingInput})}},
      {"the choice needs its exact arrow",
       {feed(draw({titled, "Do you want to proceed?", "> 1. Yes", kClaudeNo}), Out{.status = Status::AwaitingInput})}},
      {"codex prompt is a Shell approval", {feed(kCodexPrompt, with_tool("Shell"))}},
      {"both prompts: the claude rule alone names the tool",
       {feed(claude_prompt(titled) + "\x1b[20;1HWould you like to run the following command?"
                                     "\x1b[21;1H1. Yes, proceed\x1b[22;1HNo, and tell Codex what to do differently",
             with_tool("Bash"))}},
      {"both prompts without a corner: no tool, never Shell",
       {feed(draw({"Do you want to proceed?", kClaudeChoices, kClaudeNo, "Would you like to run the following command?",
                   "1. Yes, proceed", "No, and tell Codex what to do differently"}),
             approval)}},
      {"the prompt leaving the screen ends the approval",
       {feed(claude_prompt(titled), with_tool("Bash")), feed("\x1b[2J", Out{.status = Status::AwaitingInput})}},
      {"approval outranks the busy marker",
       {feed(claude_prompt(titled) + "\x1b[30;1Hesc to interrupt", with_tool("Bash"))}},
  });
}

// Three windows keep a session running: 3 s after the busy marker was last seen, 2 s after an
// input, and 2 s after output while it is already running. In the one-second output scenario, "d"
// arrives at 4 s, so the session still runs at 5.999 s and is idle at 6 s.
TEST(Detector, StatusTimers) {
  const Out running{.status = Status::Running};
  const Out idle{.status = Status::AwaitingInput};
  run_all({
      {"busy marker holds for 3 s after the last evaluation that saw it",
       {feed("* Working (esc to interrupt)", running), wait(1s), feed("\x1b[2J", none), wait(1999ms), eval(none),
        wait(1ms), eval(idle)}},
      {"the busy marker is renewed by every evaluation that sees it",
       {feed("esc to interrupt", running), wait(2500ms), eval(none), wait(2500ms), eval(none), wait(2500ms),
        eval(none)}},
      {"output every second keeps a running session running",
       {feed("esc to interrupt", running), feed("\x1b[2J", none), wait(1s), feed("a", none), wait(1s), feed("b", none),
        wait(1s), feed("c", none), wait(1s), feed("d", none), wait(1999ms), eval(none), wait(1ms), eval(idle)}},
      {"output alone never lifts an idle session",
       {feed("prompt", idle), wait(1s), feed("a", none), wait(1s), feed("b", none)}},
      {"a submitted input runs for 2 s without further output",
       {feed("prompt", idle), wait(5s), input(), eval(running), wait(1999ms), eval(none), wait(1ms), eval(idle)}},
      {"input before any output stays starting",
       {input(), eval(Out{.status = Status::Starting}), wait(1s), eval(none)}},
      {"output right after an input keeps running past the input window",
       {feed("prompt", idle), input(), eval(running), wait(1500ms), feed("x", none), wait(1s), feed("y", none),
        wait(1999ms), eval(none), wait(1ms), eval(idle)}},
  });
}

// The supervisor evaluates again only while the clock can still change the output: each
// window closes on its own, and the next output or input opens one again.
TEST(Detector, WaitsOnTheClockOnlyWhileAWindowIsOpen) {
  // settles_after counts from the moment the bytes or input arrive; 0ms stands for a case that
  // does not settle by time. A non-empty then is fed at the same instant as bytes, to take the
  // busy line off the screen.
  struct Case {
    const char* name;
    std::string bytes;
    bool input;
    std::chrono::milliseconds settles_after;
    std::string then = {};
  };
  const std::vector<Case> cases = {
      {"plain output", "prompt", false, 2s},
      {"the busy line, then a screen without it", "* Working (esc to interrupt)", false, 3s, "\x1b[2J"},
      {"an input", "", true, 2s},
      {"a Chrome-control marker in the log", "mcp__claude-in-chrome__navigate", false, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualClock>();
    Detector d(clock);
    // Starts each case from a settled session: five seconds after this output its 2 s window has
    // closed, so a wait seen later must come from the case itself.
    d.feed("x");
    clock->advance(5s);
    d.evaluate();
    EXPECT_FALSE(d.waits_on_clock());
    if (c.input) d.set_last_input_at(clock->now());
    if (!c.bytes.empty()) d.feed(c.bytes);
    if (!c.then.empty()) d.feed(c.then);
    d.evaluate();
    EXPECT_TRUE(d.waits_on_clock());
    // Time alone cannot end this case. The marker sits in the log, which loses text only when new
    // output pushes it out, so even an hour later the evaluation still finds it.
    if (c.settles_after == 0ms) {
      clock->advance(1h);
      d.evaluate();
      EXPECT_TRUE(d.waits_on_clock());  // the marker's time is refreshed as long as it is there
      continue;
    }
    // Checks both sides of the edge. For a 2 s window the detector still waits at 1999 ms and has
    // stopped at exactly 2000 ms, so the end point lies outside the window.
    clock->advance(c.settles_after - 1ms);
    d.evaluate();
    EXPECT_TRUE(d.waits_on_clock());
    clock->advance(1ms);
    d.evaluate();
    EXPECT_FALSE(d.waits_on_clock());
  }
}

// Both counters hold their last good value: a screen without one, or with one that cannot be used,
// changes nothing and so yields no output.
TEST(Detector, TokenAndContextCounters) {
  auto tokens = [](const char* t) { return Out{.status = Status::AwaitingInput, .tokens = t}; };
  auto pct = [](std::uint32_t p) { return Out{.status = Status::AwaitingInput, .context_pct = p}; };
  // The last-row case starts at column 189 and is 12 characters long, so it ends exactly in column
  // 200 and neither wraps nor scrolls. In "45% of the whole context", 14 characters separate the
  // percent sign from the word, beyond the limit of 12.
  run_all({
      {"counter after an up arrow", {feed("\u2191 12.3k tokens", tokens("12.3k"))}},
      {"counter after a down arrow, no space", {feed("\u219312.3k tokens", tokens("12.3k"))}},
      {"heavy arrows and a bare number", {feed("\u2B07 512 tokens \u2B06 1.5M tokens", tokens("512"))}},
      {"a later screen without a counter keeps it",
       {feed("\u2191 12.3k tokens", tokens("12.3k")), feed("\x1b[2Jnothing", none)}},
      {"a new counter replaces the old",
       {feed("\u2191 1k tokens", tokens("1k")), feed("\x1b[2J\u2193 2.5K tokens", tokens("2.5K"))}},
      {"no arrow, no counter", {feed("12.3k tokens", Out{.status = Status::AwaitingInput})}},
      {"percent before the word context", {feed("45% context left", pct(45))}},
      {"context window then a percentage", {feed("Context window: 12%", pct(12))}},
      {"case does not matter", {feed("45% CONTEXT", pct(45))}},
      {"any mix of case", {feed("45% cOnTeXt", pct(45))}},
      {"the word at the end of the last row", {feed("\x1b[60;189H9%   conteXT", pct(9))}},
      {"leading zeros", {feed("context 007%", pct(7))}},
      {"100 is taken", {feed("100% context", pct(100))}},
      {"over 100 keeps the previous value", {feed("45% context", pct(45)), feed("\x1b[2J150% context", none)}},
      {"too many digits for 32 bits keep the previous value",
       {feed("45% context", pct(45)), feed("\x1b[2J99999999999% context", none)}},
      {"the first match decides even when it is out of range",
       {feed("150% context, 20% context", Out{.status = Status::AwaitingInput})}},
      {"at most 12 characters between the number and the word",
       {feed("45% of the whole context", Out{.status = Status::AwaitingInput})}},
  });
}

TEST(Detector, ChromeControl) {
  // Every evaluation that finds a marker stamps the current time, so at_ms has to follow the
  // waits: after 200 ms the same facts are expected with kStartMs + 200.
  auto cic = [](std::optional<std::string> tab, std::uint64_t at_ms) {
    return Out{
        .status = Status::AwaitingInput, .uses_cic = true, .cic_tab_id = std::move(tab), .last_cic_at_ms = at_ms};
  };
  const std::string marker = "mcp__claude-in-chrome__navigate";
  // Sized against the 262,144-byte log. After a short marker text, two fillers still fit at about
  // 200,000 bytes; the third forces a 65,536-byte cut from the front, which takes the marker with
  // it.
  const std::string filler(100'000, 'f');
  // In the scenario with two mentions, the 70,000 filler bytes put the marker and "tab 555555"
  // beyond the first cut. The next 200,000 bytes trigger one trim, which drops "tab 444444" and
  // leaves the later mention as the first in the log.
  run_all({
      {"the earlier of two tab mentions", {feed(marker + " (tab 123456) then tabId: 654321", cic("123456", kStartMs))}},
      {"five digits are never a tab id",
       {feed("mcp__claude_in_chrome__ tab 12345; tab id 7654321", cic("7654321", kStartMs))}},
      {"Japanese tab word and the other marker",
       {feed("Chrome (CIC) \u30BF\u30D6ID: 9876543", cic("9876543", kStartMs))}},
      {"tab mentions before any marker are read once a marker comes",
       {feed("tab 111111", Out{.status = Status::AwaitingInput}), feed(" Chrome (CIC)", cic("111111", kStartMs))}},
      {"the log is read, not the screen: cleared text still counts",
       {feed(marker + " tab 222222\x1b[2J", cic("222222", kStartMs))}},
      {"a marker split across feeds",
       {feed("mcp__claude-in-chr", Out{.status = Status::AwaitingInput}), feed("ome__x", cic(std::nullopt, kStartMs))}},
      {"every evaluation refreshes the time while the marker is in the log",
       {feed(marker, cic(std::nullopt, kStartMs)), wait(200ms), eval(cic(std::nullopt, kStartMs + 200)), wait(200ms),
        eval(cic(std::nullopt, kStartMs + 400))}},
      {"once the marker is trimmed out the time stays and outputs stop",
       {feed(marker + " tab 333333", cic("333333", kStartMs)), wait(200ms), feed(filler, cic("333333", kStartMs + 200)),
        wait(200ms), feed(filler, cic("333333", kStartMs + 400)), wait(200ms), feed(filler, none), wait(200ms),
        eval(none)}},
      {"a trimmed-out first mention gives way to the next",
       {feed("tab 444444 " + std::string(70'000, 'f') + marker + " tab 555555", cic("444444", kStartMs)), wait(1ms),
        feed(std::string(200'000, 'f'), cic("555555", kStartMs + 1))}},
      {"digits that continue in the next feed extend the id",
       {feed(marker + " tab 1234567", cic("1234567", kStartMs)), wait(1ms),
        feed("89 done", cic("123456789", kStartMs + 1))}},
      {"an id completed by the next feed",
       {feed(marker + " tab 12", cic(std::nullopt, kStartMs)), wait(1ms), feed("3456 ", cic("123456", kStartMs + 1)),
        wait(1ms), feed("tab 999999", cic("123456", kStartMs + 2))}},
  });
}

// The tab id as a plain search of the whole log would find it, to check the detector's
// incremental reading of the log against.
std::optional<std::string> reference_tab_id(std::string_view log) {
  // Compiled on the first call and kept for the rest of the process, since the random test calls
  // this up to 2,400 times.
  static pcre2_code* re = [] {
    int err;
    PCRE2_SIZE off;
    // Takes the leftmost mention followed, within 16 non-digits, by at least six digits. The digit
    // run is greedy, so "tab 123456789" gives all nine digits, while "tab 12345" gives none.
    const char* p = "(?:\u30BF\u30D6|tab(?:\\s*id)?)[^0-9]{0,16}([0-9]{6,})";
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &err, &off,
                         nullptr);
  }();
  // Room for four offset pairs; the whole match and the single group need two. With too few,
  // pcre2_match would return 0 and the test below would read a match as none.
  pcre2_match_data* md = pcre2_match_data_create(4, nullptr);
  std::optional<std::string> id;
  // Negative results mean no match or an error, and both end as an absent id.
  if (pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(log.data()), log.size(), 0, 0, md, nullptr) > 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    // Offsets 2 and 3 bound the digits, while 0 and 1 bound the whole mention. The text is copied
    // out before the match data that owns the offsets is freed.
    id = std::string(log.substr(ov[2], ov[3] - ov[2]));
  }
  pcre2_match_data_free(md);
  return id;
}

bool reference_marker(std::string_view log) {
  for (auto m : {"mcp__claude-in-chrome__", "mcp__claude_in_chrome__", "Chrome (CIC)"}) {
    if (log.find(m) != std::string_view::npos) return true;
  }
  return false;
}

TEST(Detector, ChromeFactsMatchAFullReadOfTheLog) {
  // Random streams of tab mentions, markers, digits and filler, cut anywhere and long enough to
  // trim the log many times: after every feed the facts must be those that reading the whole
  // current log gives.
  const std::vector<std::string> pieces = {
      "tab",
      "tab id",
      "\u30BF\u30D6",
      ": ",
      " ",
      "123",
      "456789",
      "0",
      "x",
      "\u65E5",
      "mcp__claude-in-chrome__",
      "mcp__claude_in_chrome__",
      "Chrome (CIC)",
      "mcp__claude-",
      "\r\n",
      "\x1b[2J",
      std::string(20'000, 'f'),
      std::string(3'000, ' '),
  };
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The standard fixes the sequence mt19937 produces for a seed, so the seed and step in a
    // failure message are enough to replay it.
    std::mt19937 rng(seed);
    auto clock = std::make_shared<ManualClock>();
    Detector d(clock);
    // The first evaluation returns an output, which gives last a value before the loop
    // dereferences it. From then on last holds the newest report, because a feed that changes
    // nothing returns none.
    std::optional<Out> last = d.evaluate();
    for (int step = 0; step < 300; ++step) {
      std::string chunk;
      const int count = 1 + static_cast<int>(rng() % 6);
      for (int i = 0; i < count; ++i) chunk += pieces[rng() % pieces.size()];
      // The length runs from 1 to the full size, so the chunk is never empty and the feed below
      // evaluates. A cut through a three-byte character leaves its first one or two bytes at the
      // end.
      chunk = chunk.substr(0, 1 + rng() % chunk.size());  // cut anywhere, even mid-character
      // Gives each step its own timestamp, so a missed refresh of last_cic_at_ms cannot pass by
      // matching the previous step's time.
      clock->advance(1ms);
      const auto before = *last;
      if (auto out = d.feed(chunk)) last = out;
      // Read back from the grid, not assembled from the chunks, so the reference sees the same
      // trimmed, escape-free text as the detector.
      const std::string_view log = d.grid().recent();
      if (reference_marker(log)) {
        ASSERT_TRUE(last->uses_cic);
        ASSERT_EQ(last->last_cic_at_ms, static_cast<std::uint64_t>(clock->unix_ms()));
        const auto id = reference_tab_id(log);
        // A marker without a readable tab mention keeps the id known before; only a new match
        // replaces it.
        ASSERT_EQ(last->cic_tab_id, id ? id : before.cic_tab_id) << "step " << step;
      } else {
        // Without a marker the facts stay frozen, even when the log holds a tab mention that would
        // otherwise match.
        ASSERT_EQ(last->last_cic_at_ms, before.last_cic_at_ms) << "step " << step;
        ASSERT_EQ(last->cic_tab_id, before.cic_tab_id) << "step " << step;
      }
    }
  }
}

TEST(Detector, NeverReportsErrorOrExited) {
  // Whatever arrives, the detector only knows the four screen-derived statuses.
  auto clock = std::make_shared<ManualClock>();
  Detector d(clock);
  std::string junk;
  // 131 is odd, so each run of 256 steps yields every byte value once, including escape, control
  // bytes and invalid UTF-8. The 4,096 bytes repeat that cycle 16 times.
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) & 0xFF);
  for (int i = 0; i < 50; ++i) {
    if (auto out = d.feed(junk)) {
      EXPECT_NE(out->status, Status::Error);
      EXPECT_NE(out->status, Status::Exited);
    }
    clock->advance(500ms);
  }
}

}  // namespace
}  // namespace korvane::session
