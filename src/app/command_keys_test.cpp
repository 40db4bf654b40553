// The page's hand-written argument objects against the keys the rows declare: a key the page
// sends that no row reads is dropped without a word, and a key a row requires that the page
// never names refuses every call.
#include <gtest/gtest.h>

#include "agent_data/librarian.hpp"
#include "agent_data/usage_event.hpp"
#include "app/command_table.hpp"
#include "app/page_calls_test_support.hpp"
#include "app/startup.hpp"
#include "audio/engine.hpp"
#include "chrome/bookmarks.hpp"
#include "commands/git.hpp"
#include "commands/mcp_register.hpp"
#include "session/protocol.hpp"

namespace korvane::app {
namespace {

using testing::PageCall;

// Checks the scanner that the tests below rely on. The snippet holds seven calls but six are
// recorded: the one whose name is a template literal is left out. Keys of nested objects (x, y)
// don't count, a comma inside a string doesn't split a key, and the path helpers add the keys they
// build, such as path and exact.
TEST(PageCalls, KeysComeFromObjectsPathHelpersAndTheSignaturesTypeLiteral) {
  const auto calls = testing::page_calls(R"ts(
    return call('a', { id, cols: Math.max(1, c), 'rows': r, nested: { x: 1, y: [2, 3] } });
    return call<Array<{ name: string }>>('b', pathArgs(path));
    await call('c', { cwd, ...pathListArgs(paths) });
    export async function save(args: { path: string; history?: string | null; edits?: Edit[] }) {
      return call('d', args);
    }
    return call('e');
    return call(`plugin:window|${op}`, { label: 'main', ...args });
    return call('f', { label: 'x', ...more, text: 'a, b' });
  )ts");
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].keys, (std::set<std::string>{"id", "cols", "rows", "nested"}));
  EXPECT_EQ(calls[1].keys, (std::set<std::string>{"path", "exact"}));
  EXPECT_EQ(calls[2].keys, (std::set<std::string>{"cwd", "paths", "exactPaths"}));
  EXPECT_EQ(calls[3].keys, (std::set<std::string>{"path", "history", "edits"}));
  EXPECT_TRUE(calls[4].keys.empty());
  EXPECT_EQ(calls[5].keys, (std::set<std::string>{"label", "text"}));
  // Spreading an unknown object marks the call open, since its full set of keys can't be read from
  // the source. Call c also spreads, but through a known helper, so it stays closed.
  EXPECT_TRUE(calls[5].open);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(calls[i].open) << calls[i].name;

  const auto keys = testing::interface_keys(R"ts(
    export interface Other { x: number }
    export interface Shot {
      /// The page's copy: a data URL.
      dataUrl: string;
      size?: { width: number; height: number };
      kind: 'a' | 'b'
    }
  )ts",
                                            "Shot");
  // The value tells whether the key is optional: size has a question mark and gives true. The
  // colon in the doc comment, the nested width and height, and the missing semicolon after kind
  // must not disturb the result.
  EXPECT_EQ(keys, (std::map<std::string, bool>{{"dataUrl", false}, {"size", true}, {"kind", false}}));
}

// Compares in both directions: the required keys of a row against what the page sends, then the
// sent keys against what the row declares.
TEST(CommandRows, ThePageSendsTheKeysEachRowReadsAndNoOthers) {
  const CommandTable table{command_rows()};
  const auto calls = testing::command_layer_calls();
  std::size_t checked = 0;
  for (const PageCall& call : calls) {
    const CommandRow* row = table.find(call.name);
    if (!row) continue;  // a shell service, or a name the window test reports
    SCOPED_TRACE(call.name + " (commands.ts line " + std::to_string(call.line) + ")");
    ++checked;
    std::set<std::string> declared;
    for (const auto& key : row->keys) {
      declared.emplace(key.name);
      // An open call may carry the required key inside its spread, so its absence proves nothing.
      // The keys it does name are still checked below.
      if (key.required && !call.open) {
        EXPECT_TRUE(call.keys.contains(std::string(key.name))) << "never sends " << key.name;
      }
    }
    for (const auto& key : call.keys) EXPECT_TRUE(declared.contains(key)) << "sends " << key << ", which no row reads";
  }
  // Without this floor the test would pass when the scanner finds no calls, because the loop would
  // then check nothing.
  EXPECT_GT(checked, 100u) << "the command layer was not read";
}

// The records the page takes as they come (no renaming in commands.ts), written by the back end's
// own writers: each key written is in the page's type, and each key the type requires is written.
TEST(CommandResults, ThePagesTypesHaveTheKeysTheBackEndWrites) {
  // Devices and bookmarks are written here as lists, so a list of one default element is written
  // and its only object taken out. at throws if the list comes back empty.
  auto first = [](const std::string& list) { return nlohmann::json::parse(list).at(0); };
  // The records are default-constructed, so a writer that drops a key when its value is empty
  // fails the test if the page's type requires that key. Parsing the written text gives all of
  // them the same JSON type, whatever their writer returns.
  const std::pair<const char*, nlohmann::json> results[] = {
      {"SessionMeta", nlohmann::json::parse(session::to_json(session::SessionMeta{}))},
      {"StatusEvent", nlohmann::json::parse(session::to_json(session::StatusEvent{}))},
      {"GitInfo", nlohmann::json::parse(commands::to_json(commands::GitInfo{}).dump())},
      {"GitStatusFile", nlohmann::json::parse(commands::to_json(commands::GitFile{}).dump())},
      {"McpConnection", nlohmann::json::parse(commands::to_json(commands::McpServerStatus{}).dump())},
      {"AskResp", nlohmann::json::parse(librarian::to_json(librarian::AskResp{}).dump())},
      {"UsageEvent", nlohmann::json::parse(usage::to_json(usage::UsageEvent{}))},
      {"AudioInfo", nlohmann::json::parse(audio::to_json(audio::AudioInfo{}))},
      {"AudioDevice", first(audio::to_json(std::vector<audio::AudioDevice>(1)))},
      {"BookmarkNode", first(chrome::to_json(std::vector<chrome::BookmarkNode>(1)))},
  };
  const std::string types = testing::page_types();
  for (const auto& [name, written] : results) {
    SCOPED_TRACE(name);
    const auto keys = testing::interface_keys(types, name);
    // Stops early on a misspelled or renamed interface, which would otherwise show up as a failure
    // for each written key.
    ASSERT_FALSE(keys.empty()) << "no such interface in types.ts";
    ASSERT_TRUE(written.is_object());
    for (const auto& [key, value] : written.items()) EXPECT_TRUE(keys.contains(key)) << "writes " << key;
    for (const auto& [key, optional] : keys) {
      // An optional key may be missing from the written record, but a key that is written must be
      // declared even if it is optional.
      if (!optional) EXPECT_TRUE(written.contains(key)) << "never writes " << key;
    }
  }
}

}  // namespace
}  // namespace korvane::app
