/*
 * Checks the JSON-RPC loop at two levels. The table tests pass single lines to handle_line with
 * RecordingTools in place of the host, so that replies and forwarded arguments can be compared
 * exactly. The stream tests drive run over real pipes, with threads feeding it where the input
 * could fill a pipe, and look at line splitting, exit status and standard error. The last test
 * times a very long line followed by a second request.
 */
#include "mcp_stdio/loop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>

namespace korvane::mcp_stdio {
namespace {

// Records the calls and answers every tool with {"called": name}, or fails "click".
struct RecordingTools {
  // In call order, with the arguments exactly as the loop passed them on.
  std::vector<std::pair<std::string, nlohmann::json>> calls;
  // The returned function refers to this object, which therefore has to outlive it.
  ToolCaller caller() {
    return [this](std::string_view tool, const nlohmann::json& args) -> Result<nlohmann::json> {
      calls.emplace_back(tool, args);
      // Gives the tests a tool that fails, to see its error text arrive in a JSON-RPC error.
      if (tool == "click") return fail("connect: Connection refused (os error 111)");
      return nlohmann::json{{"called", tool}};
    };
  }
};

// A line that cannot be decoded is answered with a null id even if it contained one, since no
// request came out of the decoding. Columns point at where the reader noticed: 24 is the closing
// brace of the line without a method, 28 the end of the second "id" key.
TEST(StdioLoop, AnswersPerLine) {
  struct Case {
    const char* name;
    const char* line;
    // Nullopt means that nothing may be written, which is not the same as an empty reply.
    std::optional<std::string> reply;
  } cases[] = {
      {"empty line", "", std::nullopt},
      {"blanks are a parse error", "   ",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"parse: EOF while parsing a value at line 1 column 3"}})"},
      {"no id: nothing written", R"({"jsonrpc":"2.0","method":"tools/list"})", std::nullopt},
      {"null id: nothing written", R"({"jsonrpc":"2.0","id":null,"method":"tools/list"})", std::nullopt},
      {"wrong version, no id", R"({"jsonrpc":"1.0","method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"not jsonrpc 2.0"}})"},
      {"wrong version keeps the id", R"({"jsonrpc":"1.0","id":5,"method":"tools/list"})",
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32000,"message":"not jsonrpc 2.0"}})"},
      {"missing method", R"({"jsonrpc":"2.0","id":7})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"parse: missing field `method` at line 1 column 24"}})"},
      {"duplicate id", R"({"jsonrpc":"2.0","id":1,"id":2,"method":"x"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"parse: duplicate field `id` at line 1 column 28"}})"},
      {"method not a string", R"({"jsonrpc":"2.0","id":1,"method":2})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"parse: invalid type: integer `2`, expected a string at line 1 column 34"}})"},
      {"not an object", "5",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"parse: invalid type: integer `5`, expected struct McpRequest at line 1 column 1"}})"},
      {"cut short", R"({"jsonrpc":"2.0")",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"parse: EOF while parsing an object at line 1 column 16"}})"},
      {"initialized notification with id", R"({"jsonrpc":"2.0","id":1,"method":"notifications/initialized"})",
       R"({"jsonrpc":"2.0","id":1,"result":null})"},
      {"initialize ignores the client's version",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999"}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"korvane","version":"0.28.0"}}})"},
      // MCP's liveness check used to be answered "unknown method: ping".
      {"ping gets an empty result", R"({"jsonrpc":"2.0","id":"a","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"a","result":{}})"},
      {"unknown method", R"({"jsonrpc":"2.0","id":"a","method":"Tools/list"})",
       R"({"jsonrpc":"2.0","id":"a","error":{"code":-32000,"message":"unknown method: Tools/list"}})"},
      {"object id echoed with sorted keys", R"({"jsonrpc":"2.0","id":{"z":1,"a":[true]},"method":"nope","meta":1})",
       R"({"jsonrpc":"2.0","id":{"a":[true],"z":1},"error":{"code":-32000,"message":"unknown method: nope"}})"},
      {"tools/call without name", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":{}}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"missing name"}})"},
      {"tools/call with a number as name", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":5}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"missing name"}})"},
      {"tools/call without params", R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"missing name"}})"},
      {"tools/call result", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"sessions_list"}})",
       R"({"jsonrpc":"2.0","id":2,"result":{"called":"sessions_list"}})"},
      {"tools/call failure", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"click"}})",
       R"j({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"connect: Connection refused (os error 111)"}})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each row, so that no recorded call carries over.
    RecordingTools tools;
    EXPECT_EQ(handle_line(c.line, tools.caller()), c.reply);
  }
}

TEST(StdioLoop, ToolArgumentsAsGivenAndCallsWithoutIdStillRun) {
  RecordingTools tools;
  // No reply is due without an id, yet the call must have run: it is the first of the three
  // recorded calls counted below.
  EXPECT_FALSE(handle_line(
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"move_mouse","arguments":{"x":1}}})", tools.caller()));
  (void)handle_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"a"}})", tools.caller());
  (void)handle_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"b","arguments":null}})",
                    tools.caller());
  ASSERT_EQ(tools.calls.size(), 3u);
  EXPECT_EQ(tools.calls[0].second, nlohmann::json({{"x", 1}}));
  // Absent arguments become an empty object, while the explicit null in the next call is passed on
  // as null.
  EXPECT_EQ(tools.calls[1].second, nlohmann::json::object());
  EXPECT_EQ(tools.calls[2].second, nlohmann::json());
}

// What one run left behind: its return value and all it wrote to the two pipes.
struct RunOutcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the loop on pipes and collects what it wrote. Output is read only after run has returned,
// so it has to fit into the pipe's buffer; the longest reply here is a little over 20000 bytes.
RunOutcome run_with_input(const std::string& input, bool close_output = false) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  // Writes from a second thread, so that input larger than the pipe's buffer cannot block before
  // run starts reading. Closing the write end is what lets run finish.
  std::thread feeder([&] {
    [[maybe_unused]] auto n = ::write(in[1], input.data(), input.size());
    ::close(in[1]);
  });
  // With the read end gone before run starts, its first write fails with EPIPE; as run ignores
  // SIGPIPE, the test process lives on.
  if (close_output) ::close(out[0]);
  // run() reports a failed write on standard error: point that at our pipe for the call.
  const int saved_err = ::dup(STDERR_FILENO);
  ::dup2(err[1], STDERR_FILENO);
  RecordingTools tools;
  const int status = run(in[0], out[1], tools.caller());
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_err);
  ::close(err[1]);
  ::close(out[1]);
  ::close(in[0]);
  feeder.join();
  RunOutcome r{status, {}, {}};
  char buf[4096];
  ssize_t n;
  // With close_output the read end is already closed and must not be used again. The write ends
  // were closed above, so these loops end at 0 instead of waiting.
  if (!close_output) {
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
  }
  while ((n = ::read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  return r;
}

TEST(StdioLoop, LinesFromAStream) {
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})";
  const std::string answer = R"({"jsonrpc":"2.0","id":1,"result":{"called":"x"}})";
  // Longer than two fills of run's 8192-byte buffer, so the line has to be put together from at
  // least three reads.
  const std::string long_name(20000, 'n');
  const std::string long_call =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + long_name + "\"}}";
  // In the first row the input holds three lines: the call, a lone carriage return and an empty
  // one. The last two are empty once the carriage return is removed and get no reply. In the UTF-8
  // row the valid call after the bad line stays unanswered, because the loop has ended by then.
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"carriage return before the line feed", call + "\r\n\r\n\n", answer + "\n"},
      {"last line without its line feed", call + "\n" + call, answer + "\n" + answer + "\n"},
      {"a line longer than the read buffer", long_call + "\n",
       R"({"jsonrpc":"2.0","id":1,"result":{"called":")" + long_name + "\"}}\n"},
      {"invalid UTF-8 ends the program", call + "\n{\"x\":\"\xff\"}\n" + call + "\n", answer + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_with_input(c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.output);
    EXPECT_EQ(r.err, "");
  }
}

TEST(StdioLoop, ClosedOutputStopsWithStatus101) {
  const auto r = run_with_input(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                                "\n",
                                /*close_output=*/true);
  EXPECT_EQ(r.status, 101);
  // 32 is EPIPE on Linux. The message goes to standard error because standard output is the stream
  // that failed.
  EXPECT_EQ(r.err, "failed printing to stdout: Broken pipe (os error 32)\n");
}

}  // namespace
}  // namespace korvane::mcp_stdio

namespace korvane::mcp_stdio {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ when it builds with AddressSanitizer.
#define KORVANE_LOOP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells it through __has_feature. The test is nested because a preprocessor without
// __has_feature could not parse the call, even behind a defined() in the same condition.
#define KORVANE_LOOP_SANITIZED 1
#endif
#endif
#ifdef KORVANE_LOOP_SANITIZED
// Every byte of the reading and the parse costs many times more in the unoptimised sanitizer
// tree (16 MB took 4 s there): it checks the same path on a smaller line, and the plain tree
// proves the time.
constexpr std::size_t kBigLine = 4u << 20;
#else
// 64 MiB arrive in at least 8192 reads of 8 KiB. Searching all the pending text after each would
// go over some 256 GiB, against 64 MiB when each byte is searched once.
constexpr std::size_t kBigLine = 64u << 20;
#endif

// A line was read in quadratic time: after every 8 KiB read the whole pending text was searched
// again for its line feed (64 MB took 13.6 s), and every tool call of the agent waited behind it.
// Now the big call and the request after it are answered within a few seconds.
TEST(StdioLoop, AHugeLineIsReadInLinearTimeAndTheNextRequestIsAnswered) {
  const std::string big =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"type_text","arguments":{"text":")" +
      std::string(kBigLine, 'a') + "\"}}}\n";
  const std::string next = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                           "\n";
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const auto t0 = std::chrono::steady_clock::now();
  // The line is far larger than a pipe's buffer, so it is written in a loop beside run, going on
  // after each partial write.
  std::thread feeder([&] {
    std::string_view rest = big;
    while (!rest.empty()) {
      const ssize_t n = ::write(in[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    [[maybe_unused]] auto n = ::write(in[1], next.data(), next.size());
    ::close(in[1]);
  });
  std::string output;
  // Empties the output while run is working, so that run cannot get stuck on a full pipe whatever
  // the length of the tool list.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
  });
  std::size_t text_size = 0;
  const int status =
      run(in[0], out[1], [&](std::string_view tool, const nlohmann::json& args) -> Result<nlohmann::json> {
        // Takes the size through a reference; a copy of the big string would add to the time
        // measured.
        text_size = args["text"].get_ref<const std::string&>().size();
        return nlohmann::json{{"called", tool}};
      });
  // Taken as soon as run returns, when both answers have been written, so the time covers reading,
  // parsing and answering both requests.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::close(out[1]);
  // With out[1] closed the reader gets its end of input and can be joined. The output string is
  // looked at only after that, as the reader appends to it without a lock.
  feeder.join();
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  EXPECT_EQ(status, 0);
  // The whole text arrived: nothing was lost or doubled where the reads met.
  EXPECT_EQ(text_size, kBigLine);
  const auto first_end = output.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_EQ(output.substr(0, first_end), R"({"jsonrpc":"2.0","id":1,"result":{"called":"type_text"}})");
  // Only the beginning is compared, so the test does not depend on which tools the catalogue
  // lists.
  EXPECT_TRUE(output.substr(first_end + 1).starts_with(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)"))
      << output.substr(first_end + 1, 200);
  EXPECT_LT(secs, 5.0) << "the big line and the request after it took this long";
}

}  // namespace
}  // namespace korvane::mcp_stdio
