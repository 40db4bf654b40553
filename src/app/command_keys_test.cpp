// The page's hand-written argument objects against the keys the rows declare: a key the page
// sends that no row reads is dropped without a word, and a key a row requires that the page
// never names refuses every call.
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "app/page_calls_test_support.hpp"
#include "app/startup.hpp"

namespace korvane::app {
namespace {

using testing::PageCall;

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
  EXPECT_TRUE(calls[5].open);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_FALSE(calls[i].open) << calls[i].name;
}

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
      if (key.required && !call.open) {
        EXPECT_TRUE(call.keys.contains(std::string(key.name))) << "never sends " << key.name;
      }
    }
    for (const auto& key : call.keys) EXPECT_TRUE(declared.contains(key)) << "sends " << key << ", which no row reads";
  }
  EXPECT_GT(checked, 100u) << "the command layer was not read";
}

}  // namespace
}  // namespace korvane::app
