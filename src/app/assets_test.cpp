/*
 * Checks asset lookup, MIME types, the compiled-in configuration, the builder thread's stack and
 * the scope patterns. The serving tests compress small files at run time through a Fixture, which
 * owns the strings that the table's entries view, so it has to outlive the table. One
 * configuration test reads the real files under config/, so an edit to those can fail a test here.
 * Most cases are rows of a table, with the input added to the failure message.
 */
#include "app/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/context.hpp"
#include "app/startup.hpp"

namespace korvane::app {
namespace {

// Compresses a body so that the code under test has a real stream to decode. The buffer takes the
// encoder's own worst-case bound; n goes in as the capacity and comes back as the size written, to
// which the buffer is then cut.
std::string compress(std::string_view s) {
  std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
  std::size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                                    reinterpret_cast<const uint8_t*>(s.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(n);
  return out;
}

// Owns the paths and compressed bodies that its entries refer to. Copying a Fixture would leave
// the copy's entries viewing the strings of the original, so tests build one in place and keep it
// for as long as the table.
struct Fixture {
  std::vector<std::string> blobs;
  std::vector<AssetEntry> entries;
  explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
    blobs.reserve(files.size() * 2);
    for (auto& [path, body] : files) {
      blobs.push_back(path);
      blobs.push_back(compress(body));
    }
    // Entries are made only after every blob is in place, because a growing vector would move its
    // strings and leave earlier views dangling. Blobs alternate: the path at i, its compressed
    // body at i + 1.
    for (std::size_t i = 0; i < blobs.size(); i += 2) entries.push_back({blobs[i], blobs[i + 1]});
  }
};

// The "/" and "/no/such/page" rows end at the same entry by different ways. The first reaches it
// by the normal suffix lookup and must stay silent, while the second falls through to the last
// resort and must carry the log line with the path it asked for.
TEST(ServeAsset, LooksUpWithTheFallbacksAndLogsOnlyTheLastOne) {
  Fixture f({{"/index.html", "ENTRY"},
             {"/about.html", "ABOUT"},
             {"/docs/index.html", "DOCS"},
             {"/assets/app-1a2b.js", "JS"},
             {"/a b.txt", "SPACE"}});
  AssetTable table(f.entries);
  struct Row {
    const char* request;
    const char* body;
    const char* mime;
    const char* log;  // nullptr: no log line
  } rows[] = {
      {"/", "ENTRY", "text/html", nullptr},
      {"/index.html", "ENTRY", "text/html", nullptr},
      {"/assets/app-1a2b.js", "JS", "text/javascript", nullptr},
      {"/about", "ABOUT", "text/html", nullptr},
      {"/about/", "ABOUT", "text/html", nullptr},
      {"/docs", "DOCS", "text/html", nullptr},
      {"/a%20b.txt", "SPACE", "text/plain", nullptr},
      {"/no/such/page", "ENTRY", "text/html", "Asset `/no/such/page` not found; fallback to index.html"},
      {"/assets/missing.js", "ENTRY", "text/html", "Asset `/assets/missing.js` not found; fallback to index.html"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    auto got = serve_asset(table, row.request);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->bytes, row.body);
    EXPECT_EQ(got->mime, row.mime);
    if (row.log) {
      ASSERT_TRUE(got->fallback_log);
      EXPECT_EQ(*got->fallback_log, row.log);
    } else {
      EXPECT_FALSE(got->fallback_log);
    }
  }
}

TEST(ServeAsset, FailsOnlyWithoutAnEntryPageOrWithACorruptEntry) {
  Fixture f({{"/x.js", "x"}, {"/y.js", "y"}});
  AssetTable table(f.entries);
  // The table has files but no "/index.html", so every fallback misses.
  EXPECT_FALSE(serve_asset(table, "/nothing"));
  // The path matches but the body is plain text, so the lookup succeeds and the failure has to
  // come from the decoder.
  std::vector<AssetEntry> corrupt{{"/index.html", "not brotli at all"}};
  AssetTable bad(corrupt);
  auto r = serve_asset(bad, "/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "brotli: corrupt asset");
}

TEST(ServeAsset, LargeEntriesDecompressWhole) {
  std::string big;
  // Gives over a million digits, so decompression needs many rounds of its 65536-byte buffer. The
  // largest product, 199999 * 7919, still fits a 32-bit int.
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 1000003);
  Fixture f({{"/index.html", big}, {"/y.js", "y"}});
  AssetTable table(f.entries);
  auto got = serve_asset(table, "/");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, big);
}

// Besides the plain extensions, the rows cover an upper-case one, a name with no dot, a dot that
// belongs only to a folder, and an extension that is not in the table. The last three must all get
// the octet-stream type.
TEST(MimeType, EveryKindOfFileTheInterfaceShipsHasItsType) {
  struct Row {
    const char* path;
    const char* mime;
  } rows[] = {
      {"/index.html", "text/html"},
      {"/assets/index-9f.js", "text/javascript"},
      {"/assets/x.CSS", "text/css"},
      {"/logo.svg", "image/svg+xml"},
      {"/logo.png", "image/png"},
      {"/assets/KaTeX_Main.woff2", "font/woff2"},
      {"/assets/KaTeX_Main.woff", "font/woff"},
      {"/assets/KaTeX_Main.ttf", "font/ttf"},
      {"/clip.mp4", "video/mp4"},
      {"/doc.pdf", "application/pdf"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/x.unknownext", "application/octet-stream"},
  };
  for (const auto& row : rows) EXPECT_EQ(mime_type_for(row.path), row.mime) << row.path;
}

std::string read_source(const char* rel) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
  // string here, not an error.
  std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/" + rel, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Context, TheCompiledInConfigurationGivesTheWindowScopeAndCapability) {
  Fixture f({{"/index.html", "x"}, {"/y.js", "y"}});
  AssetTable table(f.entries);
  std::string config = read_source("config/app.json");
  std::string capability = read_source("config/capability.json");
  Context ctx = create_context(EmbeddedContext{config, capability, &table, "", ""});
  EXPECT_EQ(ctx.product_name, "korvane");
  EXPECT_EQ(ctx.version, "0.28.0");
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.title, "Korvane - コルバネ");
  EXPECT_EQ(std::pair(ctx.window.width, ctx.window.height), std::pair(1280, 800));
  EXPECT_EQ(std::pair(ctx.window.min_width, ctx.window.min_height), std::pair(800, 480));
  EXPECT_EQ(ctx.preview_scope, std::vector<std::string>{"**"});
  EXPECT_TRUE(ctx.updater.endpoints.empty()) << "outside addresses are empty by default";
  struct Row {
    const char* webview;
    bool own_origin;
    const char* command;
    bool allowed;
  } rows[] = {
      {"main", true, "plugin:clipboard-manager|write_text", true},
      {"main", true, "plugin:clipboard-manager|read_text", false},
      {"main", true, "plugin:window|set_size", true},
      {"main", true, "plugin:process|restart", true},
      {"main", false, "plugin:process|restart", false},
      {"korvane-browser", false, "plugin:dialog|open", false},
      {"korvane-devview", true, "plugin:notification|notify", true},
      {"some-other", true, "plugin:app|version", false},
  };
  for (const auto& row : rows) {
    // The first argument stays "main" in every row, so only webview, origin and command decide.
    // The webview "main" may restart the process from its own origin but loses that right when
    // own_origin is false.
    EXPECT_EQ(ctx.capability.allows("main", row.webview, row.own_origin, row.command), row.allowed)
        << row.webview << " " << row.command;
  }
}

TEST(Context, AFailedCreationEndsTheProcessWithStatus101AfterOneLine) {
  Fixture f({{"/index.html", "x"}, {"/y.js", "y"}});
  AssetTable table(f.entries);
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program.
  // The pattern is anchored at both ends and its middle cannot cross a newline, so a second line
  // on standard error fails the test.
  EXPECT_EXIT(create_context(EmbeddedContext{"{not json", "{}", &table, "", ""}), ::testing::ExitedWithCode(101),
              "^the generated application context panicked during creation: [^\n]*\n$");
}

TEST(Context, TheBuilderThreadHasAnEightMebibyteStack) {
  std::size_t size = 0;
  // The lambda runs on the new thread, so pthread_self names that thread and not the test's. It
  // writes to size by reference, which relies on run_on_big_stack returning only after the lambda
  // has finished.
  ASSERT_TRUE(run_on_big_stack(kContextStackBytes, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }));
  // Compares with 8 * 1048576 = 8388608 bytes as a lower bound, so a larger stack passes as well.
  EXPECT_GE(size, std::size_t{8} << 20);
}

// The pairs fix where each wildcard stops: "*" stays within one path segment, "**" crosses
// slashes, and "?" takes exactly one character.
TEST(Glob, ScopePatterns) {
  struct Row {
    const char* pattern;
    const char* path;
    bool match;
  } rows[] = {
      {"**", "/home/u/a.png", true},
      {"**", "/", true},
      {"/home/**", "/home/u/x/y.mp4", true},
      {"/home/**", "/etc/passwd", false},
      {"/home/*/a.png", "/home/u/a.png", true},
      {"/home/*/a.png", "/home/u/v/a.png", false},
      {"**/*.png", "/x/y/z.png", true},
      {"**/*.png", "/x/y/z.pdf", false},
      {"/tmp/?.txt", "/tmp/a.txt", true},
      {"/tmp/?.txt", "/tmp/ab.txt", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(glob_match(row.pattern, row.path), row.match) << row.pattern << " " << row.path;
}

}  // namespace
}  // namespace korvane::app
