/*
 * Runs the template library against a real folder and checks both its answers and the files it
 * leaves behind. The fixture points HOME at a temporary folder, so every test starts without a
 * library, and supplies a noise picture to learn from and search in. The tests cover the exact
 * bytes of library.json, refusals, renaming and deleting, damaged records, concurrent use and the
 * conversion between points and pixels. The steps within a test build on each other, since later
 * checks count the entries and hits that earlier steps made.
 */
#include "desktop/template_library.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/fs.hpp"
#include "desktop/capture.hpp"
#include "desktop/image.hpp"
#include "desktop/test_support.hpp"

namespace korvane::desktop {
namespace {

namespace stdfs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Binary mode keeps the bytes as they are, which the exact comparisons below depend on.
std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A picture of noise with an opaque alpha channel, saved as PNG.
Image noise_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  // Every fourth byte is alpha and is set to 255. The generator's sequence is fixed by the C++
  // standard, so one seed gives the same picture on every platform, and noise leaves a cut-out
  // with one clear best place.
  for (std::size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(rng());
  return img;
}

class TemplateLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come before the first library call, because lib_dir takes its base from HOME.
    // The source picture is kept outside the library folder, so it does not mix with the
    // templates.
    home_.emplace("HOME", tmp_.path().string());
    lib_ = tmp_.path() / ".config/korvane/desktop-templates";
    screen_ = (tmp_.path() / "screen.png").string();
    ASSERT_TRUE(save_image(noise_image(320, 200, 1), screen_));
  }
  std::string json_file() const { return (lib_ / "library.json").string(); }

  TempDir tmp_;
  std::optional<ScopedEnv> home_;
  stdfs::path lib_;
  std::string screen_;
};

TEST_F(TemplateLibrary, LearnFindAndTheBytesOfLibraryJson) {
  EXPECT_EQ(lib_dir(), lib_.string());
  // A region of 40 x 20 at (100, 50) has its centre at (100 + 20, 50 + 10) = (120, 60), the values
  // expected from the search further down.
  auto a = learn("ok ボタン", screen_, 100, 50, 40, 20);
  ASSERT_TRUE(a) << a.error();
  const std::string file = (lib_ / "ok ボタン.png").string();
  EXPECT_EQ(*a, (json::Value{{"file", file}, {"h", 20}, {"learned", "ok ボタン"}, {"w", 40}}));
  auto png = load_image(file);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 40u);
  // Byte 25 of a PNG is its colour type, and 6 stands for RGBA.
  EXPECT_EQ(slurp(file).substr(25, 1), "\x06") << "stored as 8-bit RGBA";
  // The quote in the name makes the file's escaping visible. It also sorts before the first
  // template although it is learned after it, so the text below shows the order by name.
  ASSERT_TRUE(learn("b\"q", screen_, 0, 0, 8, 8));

  auto f = find_learned("ok ボタン", screen_);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ((*f)["x"], 100);
  EXPECT_EQ((*f)["y"], 50);
  EXPECT_EQ((*f)["center_x"], 120);
  EXPECT_EQ((*f)["center_y"], 60);
  EXPECT_EQ((*f)["hits"], 1);
  EXPECT_EQ((*f)["name"], "ok ボタン");
  EXPECT_NEAR((*f)["score"].get<double>(), 1.0, 1e-12);
  const double score = (*f)["score"].get<double>();

  // The text is compared byte for byte, which fixes the key order, the two-space indent, the nulls
  // of a template not yet found and the missing final line feed. The score is printed with the
  // library's own number format, so its exact digits need not be known here.
  const std::string want =
      "{\n  \"items\": {\n    \"b\\\"q\": {\n      \"name\": \"b\\\"q\",\n      \"file\": \"" + lib_.string() +
      "/b\\\"q.png\",\n      \"w\": 8,\n      \"h\": 8,\n      \"hits\": 0,\n      \"last_center\": null,\n"
      "      \"last_score\": null\n    },\n    \"ok ボタン\": {\n      \"name\": \"ok ボタン\",\n      \"file\": \"" +
      file +
      "\",\n      \"w\": 40,\n      \"h\": 20,\n      \"hits\": 1,\n      \"last_center\": [\n        120,\n        "
      "60\n      ],\n"
      "      \"last_score\": " +
      json::format_float(score) + "\n    }\n  }\n}";
  EXPECT_EQ(slurp(json_file()), want);

  auto list = list_learned();
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["ok ボタン"], (json::Value{{"file", file},
                                               {"h", 20},
                                               {"hits", 1},
                                               {"last_center", {120, 60}},
                                               {"last_score", score},
                                               {"name", "ok ボタン"},
                                               {"w", 40}}));
  EXPECT_TRUE((*list)["b\"q"]["last_score"].is_null());

  // Learning the name again starts its counters afresh, with one file.
  ASSERT_TRUE(learn("ok ボタン", screen_, 0, 0, 10, 10));
  EXPECT_EQ((*list_learned())["ok ボタン"]["hits"], 0);
  EXPECT_EQ((*list_learned())["ok ボタン"]["w"], 10);
  // An empty library writes its items as {}.
  ASSERT_TRUE(save_library({}));
  EXPECT_EQ(slurp(json_file()), "{\n  \"items\": {}\n}");
}

TEST_F(TemplateLibrary, LearningRefusals) {
  // The signature is that of a PNG but no image header follows, so the file is recognised and then
  // fails to decode.
  std::ofstream(tmp_.path() / "damaged.png") << "\x89PNG\r\n\x1a\n\x00\x00garbage";
  const std::string damaged = (tmp_.path() / "damaged.png").string();
  struct Case {
    std::string name;
    std::string path;
    std::uint32_t x, y, w, h;
    std::string error;  // "" succeeds; a prefix otherwise
  };
  // "edge" ends exactly at 300 + 20 = 320 and is accepted, while "past" is one pixel further.
  // "huge" would wrap round to 1 in 32-bit arithmetic. "zero" lies within the picture, so it is
  // refused at the saving step and not by the bounds check.
  const std::vector<Case> cases = {
      {"../x", screen_, 0, 0, 4, 4, "名前に / や .. は使えません"},
      {"a/b", screen_, 0, 0, 4, 4, "名前に / や .. は使えません"},
      {"a..b", screen_, 0, 0, 4, 4, "名前に / や .. は使えません"},
      {"edge", screen_, 300, 190, 20, 10, ""},
      {"past", screen_, 301, 190, 20, 10, "切り出し範囲が画像外"},
      {"huge", screen_, 4294967295u, 0, 2, 1, "切り出し範囲が画像外"},
      {"zero", screen_, 5, 5, 0, 4, "保存: "},
      {"bad", damaged, 0, 0, 1, 1, "画像読込: "},
      {"gone", (tmp_.path() / "none.png").string(), 0, 0, 1, 1, "画像読込: "},
  };
  for (const auto& c : cases) {
    auto r = learn(c.name, c.path, c.x, c.y, c.w, c.h);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
      // An expected text that ends in a space is just the start of the message, so the real one
      // must be longer. Any other text must be the whole message, so the lengths must agree.
      EXPECT_EQ(c.error.back() == ' ', r.error().size() > c.error.size()) << c.name << ": the reason follows";
    }
  }
  // Nothing outside the library folder was written, nothing but "edge" inside it.
  EXPECT_FALSE(stdfs::exists(tmp_.path() / ".config/korvane/x.png"));
  // Of all the cases "edge" alone succeeded, so a second entry here would mean that a refused call
  // had still changed the library.
  EXPECT_EQ(list_learned()->size(), 1u);
  auto li = learn_image("whole", damaged);
  ASSERT_FALSE(li);
  EXPECT_EQ(li.error().rfind("読込: ", 0), 0u) << li.error();
  auto whole = learn_image("whole", screen_);
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)["w"], 320);
  EXPECT_EQ((*whole)["h"], 200);
}

TEST_F(TemplateLibrary, FindingRefusalsAndAMissingFolder) {
  // No folder at all: an empty list, unknown names, nothing created by reading.
  EXPECT_EQ(*list_learned(), json::Value::object());
  EXPECT_EQ(find_learned("x", screen_).error(), "未学習: x");
  EXPECT_EQ(delete_learned("x").error(), "未学習: x");
  EXPECT_EQ(rename_learned("x", "y").error(), "未学習: x");
  EXPECT_FALSE(stdfs::exists(lib_));

  ASSERT_TRUE(save_image(noise_image(20, 10, 3), (tmp_.path() / "small.png").string()));
  // The template is the full 320 x 200 picture, which cannot fit in the 20 x 10 one searched next.
  ASSERT_TRUE(learn_image("big", screen_));
  auto big = find_learned("big", (tmp_.path() / "small.png").string());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "テンプレートが画面より大きい");
  EXPECT_EQ((*list_learned())["big"]["hits"], 0) << "a failed search counts nothing";

  // A template whose PNG was damaged by hand, and a searched file that is not there.
  ASSERT_TRUE(learn("t", screen_, 0, 0, 5, 5));
  // Opening the stream empties the PNG that learn wrote, while its entry stays. The lookup
  // therefore succeeds, and the error names the template's file and not the picture being
  // searched.
  std::ofstream(lib_ / "t.png") << "damaged";
  auto damaged = find_learned("t", screen_);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().rfind("画像読込失敗 " + (lib_ / "t.png").string() + ": ", 0), 0u) << damaged.error();
  const std::string none = (tmp_.path() / "none.png").string();
  // Here the template is intact and the searched picture is missing, so the same message names the
  // other path.
  EXPECT_EQ(find_learned("big", none).error().rfind("画像読込失敗 " + none + ": ", 0), 0u);

  // A 1x1 and a uniform template: found at (0, 0) with score 0, counted.
  Image flat{6, 6, std::vector<std::uint8_t>(6 * 6 * 4, 200)};
  ASSERT_TRUE(save_image(flat, (tmp_.path() / "flat.png").string()));
  ASSERT_TRUE(learn_image("flat", (tmp_.path() / "flat.png").string()));
  ASSERT_TRUE(learn("dot", screen_, 7, 7, 1, 1));
  // Each template has its own counter, so both report one hit; a score of 0 is still a successful
  // search.
  for (const std::string n : {"flat", "dot"}) {
    auto u = find_learned(n, screen_);
    ASSERT_TRUE(u) << n;
    EXPECT_EQ((*u)["x"], 0);
    EXPECT_EQ((*u)["score"], 0.0);
    EXPECT_EQ((*u)["hits"], 1);
  }
}

TEST_F(TemplateLibrary, RenameAndDelete) {
  ASSERT_TRUE(learn("a", screen_, 0, 0, 4, 4));
  ASSERT_TRUE(learn("b", screen_, 4, 4, 4, 4));
  // One hit is recorded before the rename, so that the check further down can tell kept counters
  // from fresh ones.
  ASSERT_TRUE(find_learned("a", screen_));
  struct Case {
    std::string from, to, result;
  };
  // The order of the cases matters: the last one succeeds and takes the name "a" away. The case
  // from "nobody" to " b " shows that the new name is trimmed and checked before the old one is
  // looked up. U+3000, the ideographic space, is trimmed like an ordinary one.
  const std::vector<Case> cases = {
      {"a", "\u3000", "新しい名前が空です"},       {"a", "  ", "新しい名前が空です"},
      {"a", "x/y", "名前に / や .. は使えません"}, {"a", "a..b", "名前に / や .. は使えません"},
      {"a", "a", "その名前は既に存在します: a"},   {"nobody", " b ", "その名前は既に存在します: b"},
      {"nobody", "c", "未学習: nobody"},           {"a", " 設定アイコン\u3000", ""},
  };
  for (const auto& c : cases) {
    auto r = rename_learned(c.from, c.to);
    if (c.result.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, (json::Value{{"renamed", "設定アイコン"}}));
    } else {
      ASSERT_FALSE(r) << c.to;
      EXPECT_EQ(r.error(), c.result);
    }
  }
  auto list = *list_learned();
  EXPECT_FALSE(list.contains("a"));
  EXPECT_EQ(list["設定アイコン"]["hits"], 1) << "counters move with the name";
  EXPECT_EQ(list["設定アイコン"]["file"], (lib_ / "設定アイコン.png").string());
  EXPECT_TRUE(stdfs::exists(lib_ / "設定アイコン.png"));
  EXPECT_FALSE(stdfs::exists(lib_ / "a.png"));

  // Delete; a PNG removed by hand is no obstacle.
  stdfs::remove(lib_ / "b.png");
  EXPECT_EQ(*delete_learned("b"), (json::Value{{"deleted", "b"}}));
  EXPECT_EQ(delete_learned("b").error(), "未学習: b");
  EXPECT_EQ(*delete_learned("設定アイコン"), (json::Value{{"deleted", "設定アイコン"}}));
  EXPECT_FALSE(stdfs::exists(lib_ / "設定アイコン.png"));
  EXPECT_EQ(*list_learned(), json::Value::object());
}

TEST_F(TemplateLibrary, DeleteAndRenameTouchNothingOutsideTheFolder) {
  ASSERT_TRUE(learn("k", screen_, 0, 0, 4, 4));
  const stdfs::path victim = tmp_.path() / "precious.png";
  std::ofstream(victim) << "keep me";
  // The three paths are a file outside the folder, the same file reached through "..", and the
  // record itself, which lies in the folder but is no template.
  for (const std::string file :
       {victim.string(), (lib_ / ".." / "precious.png").string(), (lib_ / "library.json").string()}) {
    Library lib;
    // The entries are written by hand through save_library, since learn builds the path itself and
    // would not produce these. Two are needed: "k" for the rename, which must fail, and "m" for
    // the delete, which must succeed without touching the file.
    lib.items["k"] = TemplateMeta{"k", file, 4, 4, 0, std::nullopt, std::nullopt};
    lib.items["m"] = TemplateMeta{"m", file, 4, 4, 0, std::nullopt, std::nullopt};
    ASSERT_TRUE(save_library(lib));
    auto r = rename_learned("k", "k2");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("ファイル改名失敗: ", 0), 0u) << r.error();
    EXPECT_TRUE(delete_learned("m")) << "the entry goes, the file stays";
    EXPECT_EQ(slurp(victim), "keep me");
    EXPECT_TRUE(stdfs::exists(lib_ / "library.json"));
    EXPECT_FALSE(stdfs::exists(lib_ / "k2.png"));
  }
}

TEST_F(TemplateLibrary, ReadingLibraryJsonAndSettingADamagedOneAside) {
  stdfs::create_directories(lib_);
  struct Case {
    std::string text;
    std::size_t entries;
  };
  // The unknown key "extra" is there to show that it does not make the entry unreadable.
  const std::string entry = R"({"name":"a","file":"/x/a.png","w":1,"h":2,"hits":3,"extra":true})";
  const std::vector<Case> cases = {
      {"{}", 0},
      {R"({"other": 1})", 0},
      {R"({"items": {"a": )" + entry + "}}", 1},
      {R"({"items": {"a": {"name":"a","file":"f","w":1,"h":2}}})", 0},  // no hits
      {R"({"items": {}, "items": {}})", 0},
      {R"({"items": {"a": {"name":"a","file":"f","w":1,"h":2,"hits":0,"last_center":[1]}}})", 0},
      {R"({"items": {"a": {"name":"a","file":"f","w":1,"h":2,"hits":0,"last_center":[1,2],"last_score":0.5}}})", 1},
      {"{\"items\": {", 0},
  };
  for (const auto& c : cases) {
    std::ofstream(json_file(), std::ios::trunc) << c.text;
    // A single faulty entry, such as one without hits or with a one-element last_center, makes the
    // whole library read as empty.
    EXPECT_EQ(load_library().items.size(), c.entries) << c.text;
    EXPECT_EQ(list_learned()->size(), c.entries) << c.text;
  }
  // Column 21 is the closing quote of the second "items", which takes up columns 15 to 21.
  EXPECT_EQ(parse_library(R"({"items": {}, "items": {}})").error(), "duplicate field `items` at line 1 column 21");

  // A damaged file: reading leaves it, the first change sets it aside and starts afresh.
  const std::string damaged = R"({"items": {"a": )" + entry + ", \"b\": 7}}";
  std::ofstream(json_file(), std::ios::trunc) << damaged;
  EXPECT_EQ(find_learned("a", screen_).error(), "未学習: a");
  EXPECT_EQ(delete_learned("a").error(), "未学習: a");
  EXPECT_EQ(rename_learned("a", "z").error(), "未学習: a");
  EXPECT_EQ(slurp(json_file()), damaged);
  ASSERT_TRUE(learn("n", screen_, 0, 0, 3, 3));
  std::vector<stdfs::path> aside;
  for (const auto& e : stdfs::directory_iterator(lib_))
    if (e.path().filename().string().rfind("library.json.bad-", 0) == 0) aside.push_back(e.path());
  // One file was set aside and it holds the old bytes unchanged, so what it contained can still be
  // recovered by hand, while the new library starts with "n" alone.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(slurp(aside[0]), damaged);
  EXPECT_EQ(list_learned()->size(), 1u);
}

TEST_F(TemplateLibrary, ConcurrentLearnsAndFindsLoseNothing) {
  ASSERT_TRUE(learn("shared", screen_, 10, 10, 12, 12));
  std::vector<std::thread> threads;
  // Each thread has a slot of its own, 0 to 15 for learning and 16 to 31 for finding, so no lock
  // is needed for the results. They are read after all the threads have been joined.
  std::vector<std::string> errors(32);
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value, because the loop goes on changing it while the threads run.
    // The regions start at 0, 7 and so on up to 105, well within the picture's width of 320.
    threads.emplace_back([&, i] {
      auto r = learn("t" + std::to_string(i), screen_, static_cast<std::uint32_t>(i * 7), 20, 16, 16);
      if (!r) errors[i] = r.error();
    });
    threads.emplace_back([&, i] {
      auto r = find_learned("shared", screen_);
      if (!r) errors[16 + i] = r.error();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  auto list = *list_learned();
  // Sixteen new templates and "shared" make 17. Both this count and the 16 hits would come out
  // lower if an operation saved a library it had loaded before another one's change.
  EXPECT_EQ(list.size(), 17u);
  EXPECT_EQ(list["shared"]["hits"], 16) << "every search counted";
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(list.contains("t" + std::to_string(i))) << i;
  std::size_t leftovers = 0;
  // Files whose names begin with a dot are taken for temporary ones; each comparison adds 1 or 0.
  for (const auto& e : stdfs::directory_iterator(lib_)) leftovers += e.path().filename().string()[0] == '.';
  EXPECT_EQ(leftovers, 0u) << "no temporary files left behind";
}

// This does not use the fixture, which would set HOME. Both cases that lib_dir treats as no home
// are tried, first unset and then empty.
TEST(TemplateLibraryFolder, TheTemporaryFolderStandsInForHome) {
  TempDir tmp;
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv dir("TMPDIR", tmp.path().string());
  EXPECT_EQ(lib_dir(), (tmp.path() / ".config/korvane/desktop-templates").string());
  ScopedEnv empty("HOME", "");
  EXPECT_EQ(lib_dir(), (tmp.path() / ".config/korvane/desktop-templates").string());
}

TEST_F(TemplateLibrary, ScreenLearnAndFindInLogicalPoints) {
  testing::Xvfb x;
  KORVANE_NEED_XVFB(x);
  (void)x.run({"xsetroot", "-grey"});
  ScopedEnv scale("KORVANE_SCREEN_SCALE", "2");
  // 10, 20, 30, 40 points at scale 2: the pixel region (20, 40) of 60 x 80.
  auto l = screen_learn(tmp_.path().string() + "//", "region", 10, 20, 30, 40);
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ((*l)["w"], 60);
  EXPECT_EQ((*l)["h"], 80);
  EXPECT_TRUE(stdfs::exists(tmp_.path() / "korvane_screen_learn.png"));
  // At scale 2, x = -5 is clamped to 0 while y = 3 becomes 6, so the region stays on the screen
  // and learning succeeds.
  auto neg = screen_learn(tmp_.path().string(), "neg", -5, 3, 2, 2);
  ASSERT_TRUE(neg);
  ScopedEnv odd("KORVANE_SCREEN_SCALE", "1.5");
  auto half = screen_learn(tmp_.path().string(), "half", 3, 3, 3, 1);
  ASSERT_TRUE(half);
  EXPECT_EQ((*half)["w"], 5) << "4.5 rounds away from zero";
  EXPECT_EQ((*half)["h"], 2);

  // The scale goes back to 2, the value under which "region" was learned, so that the click
  // position can be checked against it.
  ScopedEnv two("KORVANE_SCREEN_SCALE", "2");
  auto f = screen_find_learned(tmp_.path().string(), "region");
  ASSERT_TRUE(f) << f.error();
  EXPECT_TRUE(stdfs::exists(tmp_.path() / "korvane_screen_find.png"));
  EXPECT_EQ((*f)["scale"], 2.0);
  // lround rounds halves away from zero as std::round does, so an odd centre gives the same whole
  // number on both sides.
  EXPECT_EQ((*f)["click_x"], std::lround((*f)["center_x"].get<double>() / 2));
  EXPECT_EQ((*f)["click_y"], std::lround((*f)["center_y"].get<double>() / 2));
  EXPECT_NEAR((*f)["score"].get<double>(), 1.0, 1e-9);
  // The screenshot succeeds here, and the error of the lookup is passed on unchanged.
  EXPECT_EQ(screen_find_learned(tmp_.path().string(), "nobody").error(), "未学習: nobody");
}

}  // namespace
}  // namespace korvane::desktop
