// The bookmarks reader over fixture profile folders of both browsers in a temporary HOME.
#include "chrome/bookmarks.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_support/env.hpp"

namespace korvane::chrome {
namespace {

using korvane::testing::spit;
using korvane::testing::TempHome;
using nlohmann::json;

// The nested braces become a JSON object because each inner pair starts with a string.
json url(const std::string& name, const std::string& address) {
  return {{"type", "url"}, {"name", name}, {"url", address}};
}
json folder(const std::string& name, json children) {
  return {{"type", "folder"}, {"name", name}, {"children", std::move(children)}};
}
// Builds a whole document. synced defaults to JSON null, which leaves that root out, whereas other
// is present but empty unless the test passes one.
std::string doc(json bar, json other = folder("Other", json::array()), json synced = nullptr) {
  json roots = {{"bookmark_bar", folder("Bar", std::move(bar))}, {"other", std::move(other)}};
  if (!synced.is_null()) roots["synced"] = std::move(synced);
  return json{{"checksum", "x"}, {"roots", roots}, {"version", 1}}.dump();
}

// Folds success and failure into one string, so that a parse error shows its text in the failed
// comparison.
std::string read_json(const std::string& text) {
  auto r = parse_bookmarks(text);
  return r ? to_json(*r) : "error: " + r.error();
}

TEST(Bookmarks, KeepsWebAddressesAndNamesThemByTheirRules) {
  json bar = json::array({url("Docs", "https://docs.test/"), url("Home", "http://home.test/"),
                          url("Flags", "chrome://flags"), url("Local", "file:///etc/hosts"), url("Short", "htt"),
                          url("Bare", "http"), json{{"type", "url"}, {"url", "https://unnamed.test/"}},
                          json{{"type", "folder"}, {"children", json::array()}}, json{{"type", 3}, {"name", "odd"}},
                          json{{"type", "separator"}, {"name", "sep"}}});
  // Five of the ten entries survive, in their original order. Flags, Local and Short lack the http
  // prefix, and neither the number 3 nor "separator" is a type that conv keeps. The nameless
  // address takes its URL as name, the nameless folder the fallback label.
  EXPECT_EQ(read_json(doc(bar)), R"([{"kind":"url","name":"Docs","url":"https://docs.test/"},)"
                                 R"({"kind":"url","name":"Home","url":"http://home.test/"},)"
                                 R"({"kind":"url","name":"Bare","url":"http"},)"
                                 R"({"kind":"url","name":"https://unnamed.test/","url":"https://unnamed.test/"},)"
                                 R"({"kind":"folder","name":"フォルダ","children":[]}])");
}

TEST(Bookmarks, OtherAndSyncedBecomeNamedFoldersOnlyWhenTheyHoldSomething) {
  EXPECT_EQ(read_json(doc(json::array({url("A", "https://a.test/")}), folder("Other", json::array()),
                          folder("Mobile", json::array({url("C", "chrome://x")})))),
            R"([{"kind":"url","name":"A","url":"https://a.test/"}])");
  // The names Other and Mobile give way to the fixed labels, and the empty bar adds nothing.
  EXPECT_EQ(read_json(doc(json::array(), folder("Other", json::array({url("B", "https://b.test/")})),
                          folder("Mobile", json::array({url("M", "https://m.test/")})))),
            R"([{"kind":"folder","name":"その他","children":[{"kind":"url","name":"B","url":"https://b.test/"}]},)"
            R"({"kind":"folder","name":"同期済み","children":[{"kind":"url","name":"M","url":"https://m.test/"}]}])");
}

TEST(Bookmarks, FoldersBelowDepthFiveAreDroppedWithTheirContent) {
  // f0 on the bar is at depth 0; f6 is the seventh folder.
  json inner = folder("f6", json::array({url("deep", "https://deep.test/")}));
  // Wraps from the inside out: f5 receives f6, then f4 receives f5, until f0 holds the rest. The
  // address goes first in each folder, which is why the walk below descends through index 1.
  for (int d = 5; d >= 0; --d)
    inner = folder("f" + std::to_string(d), json::array({url("at" + std::to_string(d), "https://d.test/"), inner}));
  auto r = parse_bookmarks(doc(json::array({inner})));
  ASSERT_TRUE(r) << r.error();
  const BookmarkNode* n = &(*r)[0];
  for (int d = 0; d <= 5; ++d) {
    ASSERT_EQ(n->name, "f" + std::to_string(d));
    ASSERT_TRUE(n->children);
    if (d == 5) {
      ASSERT_EQ(n->children->size(), 1u) << "f6 is gone, the address beside it stays";
      EXPECT_EQ((*n->children)[0].name, "at5");
    } else {
      ASSERT_EQ(n->children->size(), 2u);
      n = &(*n->children)[1];
    }
  }
}

// The steps share one temporary HOME, so their order matters: the Chromium file written first
// stays in place while the Chrome file is tested.
TEST(Bookmarks, FindsTheFileInEitherBrowsersProfilesAndAnswersEveryFault) {
  TempHome home;
  const auto& h = home.path();
  EXPECT_EQ(read_chrome_bookmarks(h).error(), "Chrome のブックマークが見つかりません");

  // Chromium with no Default profile: the first other profile that has the file.
  spit(h / ".config/chromium/Profile 2/Bookmarks", doc(json::array({url("Two", "https://two.test/")})));
  // Profile 1 sorts ahead of Profile 2 but has no Bookmarks, so the search must pass over it.
  spit(h / ".config/chromium/Profile 1/Preferences", "{}");
  auto r = read_chrome_bookmarks(h);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0].name, "Two");

  // Google Chrome's Default comes first.
  const auto file = h / ".config/google-chrome/Default/Bookmarks";
  spit(file, doc(json::array({url("Chrome", "https://chrome.test/")})));
  r = read_chrome_bookmarks(h);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)[0].name, "Chrome");
  EXPECT_EQ(find_bookmarks_file(h), file);

  const std::string whole = doc(json::array({url("Chrome", "https://chrome.test/")}));
  // Only the start of each message is compared, as the rest is detail from the parser or the
  // reader. The 0xff byte is refused by the UTF-8 check, before any parsing.
  const std::pair<std::string, std::string> faults[] = {
      {whole.substr(0, whole.size() / 2), "parse: [json.exception.parse_error"},
      {"not json at all", "parse: [json.exception.parse_error"},
      {R"({"version":1})", "no roots"},
      {R"({"roots":[]})", "no roots"},
      {"[]", "no roots"},
      {"{\"roots\":{}, \"x\":\"\xff\"}", "read " + file.string() + ": "},
  };
  // A damaged Chrome file is reported, not replaced by the intact Chromium one, since the search
  // settles on the first file that exists.
  for (const auto& [content, start] : faults) {
    spit(file, content);
    auto f = read_chrome_bookmarks(h);
    ASSERT_FALSE(f) << content;
    EXPECT_TRUE(f.error().starts_with(start)) << f.error();
  }
  // An empty roots object is valid and gives an empty tree, unlike a roots that is missing or not
  // an object.
  spit(file, R"({"roots":{}})");
  EXPECT_EQ(to_json(read_chrome_bookmarks(h).value()), "[]");

  // Root can read a file whatever its mode, so the expectation would not hold there. With mode 0
  // the file is still found, because its metadata stays readable, and the fault surfaces only in
  // reading.
  if (::geteuid() != 0) {
    ::chmod(file.c_str(), 0);
    EXPECT_TRUE(read_chrome_bookmarks(h).error().starts_with("read " + file.string() + ": "));
    ::chmod(file.c_str(), 0644);
  }
}

TEST(Bookmarks, ALargeFileIsReadWhole) {
  TempHome home;
  // The same document doc() writes, written as text: building and dumping 120,000 json objects
  // took most of this test's time in an unoptimised build.
  const std::string pad(400, 'x');
  std::string text = R"({"checksum":"x","roots":{"bookmark_bar":{"children":[)";
  for (int i = 0; i < 120000; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) text += ',';
    text += R"({"name":"n)" + n + pad + R"(","type":"url","url":"https://big.test/)" + n + R"("})";
  }
  text += R"(],"name":"Bar","type":"folder"},"other":{"children":[],"name":"Other","type":"folder"}},"version":1})";
  // 50u << 20 is 52,428,800 bytes. The padding alone gives 120,000 times 400, or 48,000,000;
  // names, addresses and punctuation bring the rest.
  ASSERT_GT(text.size(), 50u << 20);
  spit(home.path() / ".config/google-chrome/Default/Bookmarks", text);
  auto r = read_chrome_bookmarks(home.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->size(), 120000u);
  // Numbering starts at 0, so the last entry is 119999; finding it shows that the tail was read.
  EXPECT_EQ(r->back().url, "https://big.test/119999");
}

}  // namespace
}  // namespace korvane::chrome
