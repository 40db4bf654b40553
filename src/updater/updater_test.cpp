// The updater against a local HTTPS server with a certificate authority of the test's own: the
// manifest, the signed package (signed here with the minisign program), the install and what
// goes wrong on the way.
#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>

#include "test_support/env.hpp"
#include "updater/bounded.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/test_https.hpp"

namespace korvane::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test_https;

// Gives each test its own server and its own install folder inside the directory that world()
// makes once per process. A test registers what the server answers with offer(), builds an updater
// with make(), and afterwards looks at the install folder to see which program is there.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // World ignores the exit codes of the programs it runs, so a missing file is the first sign
    // that openssl or minisign failed.
    ASSERT_TRUE(fs::exists(world().dir / "server.pem")) << "openssl could not make the test certificates";
    ASSERT_TRUE(fs::exists(world().dir / "key.pub")) << "minisign could not make the test keys";
    server_ = std::make_unique<TestServer>(world().dir / "server.pem", world().dir / "server.key");
    // The counter keeps the parent folders apart, not just the install folders: an install leaves
    // korvane.old beside korvane, and tests that expect no such folder would otherwise find the
    // one of an earlier test.
    install_ = world().dir / fmt::format("install-{}", ++counter_) / "korvane";
    fs::create_directories(install_);
    // The installed program is a script that prints a word, so running it tells which version is
    // in place.
    spit(install_ / "korvane", "#!/bin/sh\necho old\n");
    fs::permissions(install_ / "korvane", fs::perms::owner_all);
  }

  // Serves a manifest with one entry for this machine's platform, and the package it points to.
  // The signature travels in the manifest. With announce set, the package's Content-Length differs
  // from the bytes really sent. Both routes are overwritten on each call, so a test that wants a
  // special answer on either path must set it after this call.
  void offer(const std::string& version, const std::string& package, const std::string& signature,
             std::optional<std::size_t> announce = std::nullopt) {
    json manifest = {
        {"version", version},
        {"notes", "・新しい画面｜説明"},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms", {{platform_key(), {{"url", server_->url("/pkg.tar.gz")}, {"signature", signature}}}}}};
    server_->route("/latest.json", Route{200, manifest.dump()});
    server_->route("/pkg.tar.gz", Route{200, package, {}, announce});
  }

  // The current version is 0.28.0, so an offered 0.29.0 counts as newer.
  Updater make(std::string pubkey = world().pubkey) {
    return Updater(Settings{{server_->url("/latest.json")}, std::move(pubkey), "0.28.0", install_});
  }

  // Running the program rather than reading it also shows that the executable bit survived the
  // unpacking.
  std::string installed() { return run_output((install_ / "korvane").string()); }

  // OpenSSL takes its default trusted certificates from the file this variable names. As a member
  // it is set before SetUp runs, and its initializer already needs world() to have made ca.pem.
  korvane::testing::ScopedEnv trust_{"SSL_CERT_FILE", (world().dir / "ca.pem").string()};
  std::unique_ptr<TestServer> server_;
  fs::path install_;
  static inline int counter_ = 0;
};

TEST(Versions, OrderAndParsing) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"0.28.0", "0.29.0", -1},        {"0.28.0", "0.28.0", 0},
               {"1.0.0", "0.99.99", 1},         {"v0.30.0", "0.29.9", 1},
               {"0.29.0-beta.1", "0.29.0", -1}, {"0.29.0-beta.2", "0.29.0-beta.10", -1},
               {"0.29.0+build.5", "0.29.0", 0}, {"0.10.0", "0.9.0", 1}};
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = compare_versions(*a, *b);
    // Only the sign of the result matters, so it is reduced to -1, 0 or 1: a result of -7 gives 0
    // - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
  }
  // Too few or too many parts, a part that is no number, a leading zero and an empty pre-release
  // are each refused.
  for (const char* bad : {"", "1.2", "1.2.3.4", "1.x.3", "01.2.3", "1.2.3-", "latest"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(Manifest, BadManifestsAreNamed) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"<html>", "the release manifest is not JSON"},
      {R"({"version":"0.29.0","platforms":{"darwin-aarch64":{"url":"https://x/p","signature":"s"}}})",
       "the release manifest has no entry for linux-x86_64"},
      {R"({"version":"twenty","platforms":{"linux-x86_64":{"url":"https://x/p","signature":"s"}}})",
       "the release manifest's version `twenty` does not parse"},
      {R"({"version":"0.29.0","platforms":{"linux-x86_64":{"url":"https://x/p"}}})",
       "the release manifest's entry for linux-x86_64 has no url or signature"},
  };
  for (const auto& c : cases) {
    // The platform is passed as a fixed text instead of platform_key(), so the expected messages
    // hold on any machine.
    auto r = parse_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

// No route is registered here, so the updater without a key gets this message only if check()
// stops before it asks the server, which would answer 404.
TEST_F(UpdaterTest, NotConfiguredWithoutEndpointOrKey) {
  Updater no_endpoint(Settings{{}, world().pubkey, "0.28.0", install_});
  Updater no_key(Settings{{server_->url("/latest.json")}, "", "0.28.0", install_});
  for (auto* u : {&no_endpoint, &no_key}) {
    auto r = u->check();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "updater not configured");
  }
}

TEST_F(UpdaterTest, CheckDownloadInstallRunsTheNewProgram) {
  const std::string pkg = world().package("good", "new-0.29.0");
  // sign() works on the good.tar.gz that package() left in the world's directory, so package() has
  // to run first.
  offer("0.29.0", pkg, world().sign("good.tar.gz"));
  Updater u = make();
  auto meta = u.check();
  ASSERT_TRUE(meta) << meta.error();
  ASSERT_TRUE(meta->is_object());
  EXPECT_EQ((*meta)["version"], "0.29.0");
  EXPECT_EQ((*meta)["currentVersion"], "0.28.0");
  EXPECT_EQ((*meta)["body"], "・新しい画面｜説明");
  EXPECT_EQ((*meta)["date"], "2026-12-01T00:00:00Z");

  std::vector<json> events;
  auto done = u.download_and_install((*meta)["rid"].get<std::uint64_t>(), [&](const json& e) { events.push_back(e); });
  ASSERT_TRUE(done) << done.error();
  // At least Started, one Progress and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", pkg.size()}}}}));
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
  std::size_t sum = 0;
  // The first and the last event are left out. How many chunks arrive depends on the transfer, so
  // only their sum is compared with the package size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(sum, pkg.size());
  EXPECT_EQ(installed(), "new-0.29.0\n");
  EXPECT_EQ(*slurp(install_.parent_path() / "korvane.old" / "korvane"), "#!/bin/sh\necho old\n")
      << "the old folder is kept";
}

TEST_F(UpdaterTest, LegacySignaturesVerifyToo) {
  const std::string pkg = world().package("legacy", "legacy-new");
  // The true selects the legacy form, in which the file itself is signed instead of its hash.
  offer("0.29.0", pkg, world().sign("legacy.tar.gz", true));
  Updater u = make();
  auto meta = u.check();
  ASSERT_TRUE(meta && meta->is_object());
  // An empty Progress is allowed: download() tests it before each event.
  auto done = u.download_and_install((*meta)["rid"].get<std::uint64_t>(), nullptr);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(installed(), "legacy-new\n");
}

TEST_F(UpdaterTest, SameOrOlderVersionIsNoUpdate) {
  for (const char* v : {"0.28.0", "0.27.5", "0.28.0-rc.1"}) {
    // The package and the signature can be nonsense: the version alone settles the answer, and
    // neither is looked at.
    offer(v, "x", "y");
    auto meta = make().check();
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_TRUE(meta->is_null()) << v;
  }
}

// Each case starts from a good package with its matching signature and key and spoils one thing,
// so the expected error can be traced to that one change. The manifest itself stays valid, which
// is why check() must succeed in each case and the refusal must come from the download.
TEST_F(UpdaterTest, BadPackagesAreRefusedAndNothingIsReplaced) {
  const std::string good = world().package("bad-good", "should-not-run");
  const std::string sig = world().sign("bad-good.tar.gz");
  const std::string other = world().package("bad-other", "other");
  // Made with the right key but over another package, so the key id matches and only the check
  // against the file's content can refuse it.
  const std::string other_sig = world().sign("bad-other.tar.gz");
  std::string flipped = good;
  // Flipping the lowest bit of the middle byte keeps the size the same, so the length checks pass
  // and the signature has to catch it.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);

  struct Case {
    const char* what;
    std::string body;
    std::string signature;
    std::optional<std::size_t> announce;
    std::string pubkey;
    std::string error;
  } cases[] = {
      {"flipped byte", flipped, sig, {}, world().pubkey, "the update's signature does not match the downloaded file"},
      {"signature of another file",
       good,
       other_sig,
       {},
       world().pubkey,
       "the update's signature does not match the downloaded file"},
      {"signed with another key",
       good,
       sig,
       {},
       world().other_pubkey,
       "the update is signed with another key than the application's"},
      {"truncated", good.substr(0, good.size() / 2), sig, good.size(), world().pubkey,
       "the download from 127.0.0.1 broke off"},
      // More bytes than the headers announced: only the announced ones are taken, and they are not the package.
      {"bigger than announced", good, sig, good.size() - 16, world().pubkey,
       "the update's signature does not match the downloaded file"},
      {"not a signature", good, "bm90IGEgc2lnbmF0dXJl", {}, world().pubkey, "invalid update signature"},
  };
  for (const auto& c : cases) {
    offer("0.29.0", c.body, c.signature, c.announce);
    Updater u = make(c.pubkey);
    auto meta = u.check();
    ASSERT_TRUE(meta && meta->is_object()) << c.what;
    auto done = u.download_and_install((*meta)["rid"].get<std::uint64_t>(), nullptr);
    ASSERT_FALSE(done) << c.what;
    // Only the beginning is compared, which leaves room for a detail after it, as in the
    // broken-off download.
    EXPECT_TRUE(done.error().starts_with(c.error)) << c.what << ": " << done.error();
    EXPECT_EQ(installed(), "old\n") << c.what;
    // An install would have set the old folder aside under this name, so its absence shows that
    // the replacement never began.
    EXPECT_FALSE(fs::exists(install_.parent_path() / "korvane.old")) << c.what;
  }
}

// A server that stops at any step ends that step at its deadline with the step's own error, and
// the installed folder stays as it was; one that sends the whole package and then keeps the
// connection open does not hold the install back.
TEST_F(UpdaterTest, HungServersEndAtTheirDeadlines) {
  using namespace std::chrono_literals;
  const std::string package = world().package("hung", "new-hung");
  const std::string sig = world().sign("hung.tar.gz");
  Settings settings{{server_->url("/latest.json")}, world().pubkey, "0.28.0", install_};
  // Short deadlines keep the test quick, while the 3 s bounds below leave room for a slow machine
  // and still catch a wait without an end.
  settings.deadlines = {.connect = 2s, .handshake = 300ms, .answer = 300ms, .stretch = 300ms, .close = 100ms};
  const auto elapsed_since = [](auto t0) { return std::chrono::steady_clock::now() - t0; };

  // The server takes one connection at a time and holds this one until the client closes it. The
  // updater giving up is therefore also what frees the server for the next step.
  server_->hang_handshake(true);
  auto t0 = std::chrono::steady_clock::now();
  auto no_tls = Updater(settings).check();
  ASSERT_FALSE(no_tls);
  EXPECT_EQ(no_tls.error(), "secure connection to 127.0.0.1 failed: timed out");
  EXPECT_LT(elapsed_since(t0), 3s);
  server_->hang_handshake(false);

  offer("0.29.0", package, sig);
  // Set after offer(), which would otherwise put the normal manifest back on this path.
  server_->route("/latest.json", Route{.status = 200, .body = "{}", .hang = Route::Hang::BeforeAnswer});
  auto no_answer = Updater(settings).check();
  ASSERT_FALSE(no_answer);
  EXPECT_EQ(no_answer.error(), "update server 127.0.0.1 gave no answer: timed out");

  struct Case {
    const char* what;
    Route::Hang hang;
    std::size_t after;
    // With AfterBytes and 0 the headers go out with the full Content-Length but no body follows.
    // AfterBody ignores the byte count.
    std::string error;  // empty: installed
  } cases[] = {
      {"stops halfway", Route::Hang::AfterBytes, package.size() / 2,
       "the download from 127.0.0.1 broke off: timed out"},
      {"stops before the body", Route::Hang::AfterBytes, 0, "the download from 127.0.0.1 broke off: timed out"},
      {"sends everything and keeps the connection", Route::Hang::AfterBody, 0, ""},
  };
  for (const auto& c : cases) {
    offer("0.29.0", package, sig);
    server_->route("/pkg.tar.gz", Route{.status = 200, .body = package, .hang = c.hang, .hang_after = c.after});
    Updater u(settings);
    auto meta = u.check();
    ASSERT_TRUE(meta && meta->is_object()) << c.what;
    // Restarted here so that only the download and the install are timed, not the check before
    // them.
    t0 = std::chrono::steady_clock::now();
    auto done = u.download_and_install((*meta)["rid"].get<std::uint64_t>(), nullptr);
    EXPECT_LT(elapsed_since(t0), 3s) << c.what;
    if (c.error.empty()) {
      EXPECT_TRUE(done) << c.what << ": " << done.error();
      EXPECT_EQ(installed(), "new-hung\n") << c.what;
    } else {
      ASSERT_FALSE(done) << c.what;
      EXPECT_EQ(done.error(), c.error) << c.what;
      EXPECT_EQ(*slurp(install_ / "korvane"), "#!/bin/sh\necho old\n") << c.what;
      EXPECT_FALSE(fs::exists(install_.parent_path() / "korvane.old")) << c.what;
    }
  }
}

// The name lookup has no deadline of its own: a call that does not end in time is given up at
// the deadline and left to finish on its own thread, and a quick one gives its answer.
TEST(CallWithin, GivesUpAtTheDeadlineAndKeepsQuickAnswers) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::now();
  // The bound of 1000 ms lies between the 100 ms limit and the 1500 ms the call takes, so the test
  // fails if call_within waits for the slow call to finish.
  auto slow = korvane::updater::call_within<std::string>(
      [] {
        std::this_thread::sleep_for(1500ms);
        return std::string("late");
      },
      100ms);
  EXPECT_FALSE(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
  auto quick = korvane::updater::call_within<std::string>([] { return std::string("127.0.0.1"); }, 5s);
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, "127.0.0.1");
}

TEST_F(UpdaterTest, RedirectsOnlyToHttps) {
  const std::string pkg = world().package("redir", "redirected");
  const std::string sig = world().sign("redir.tar.gz");
  // A relative Location stays on the same HTTPS server, so this redirect is followed and leads to
  // the manifest that offer() sets.
  server_->route("/moved.json", Route{302, "", {{"Location", "/latest.json"}}});
  offer("0.29.0", pkg, sig);
  Updater followed(Settings{{server_->url("/moved.json")}, world().pubkey, "0.28.0", install_});
  auto meta = followed.check();
  ASSERT_TRUE(meta && meta->is_object()) << (meta ? "" : meta.error());

  // Replaces the package route set by offer(), while the manifest still points to it over HTTPS.
  // Package and signature are a good pair, so the refusal can only come from the plain http
  // address in the redirect.
  server_->route("/pkg.tar.gz",
                 Route{301, "", {{"Location", fmt::format("http://127.0.0.1:{}/pkg.tar.gz", server_->port())}}});
  Updater u = make();
  auto again = u.check();
  ASSERT_TRUE(again && again->is_object());
  auto done = u.download_and_install((*again)["rid"].get<std::uint64_t>(), nullptr);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), fmt::format("refused a redirect to the non-HTTPS address `http://127.0.0.1:{}/pkg.tar.gz`",
                                      server_->port()));
  EXPECT_EQ(installed(), "old\n");
}

TEST_F(UpdaterTest, UntrustedServerIsRefused) {
  offer("0.29.0", "x", "y");
  // This file holds a minisign key and no certificate, so OpenSSL finds no authority in it and the
  // server's certificate cannot be verified. The setting overrides the fixture's own for this
  // test.
  korvane::testing::ScopedEnv no_trust("SSL_CERT_FILE", (world().dir / "other.pub").string());
  auto r = make().check();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("secure connection to 127.0.0.1 failed")) << r.error();
}

// The two answers leave check() by different ways: text that does not parse ends it at once, while
// the 503 is a failed fetch, whose error is returned after the last endpoint.
TEST_F(UpdaterTest, ManifestProblemsReachTheCaller) {
  server_->route("/latest.json", Route{200, "not json"});
  auto r = make().check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the release manifest is not JSON");
  server_->route("/latest.json", Route{503, "busy"});
  r = make().check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update server answered 503");
}

// Calls install_package directly, without a server or a signature, because the content of the
// package is what is tested here.
TEST(Install, UnsafePathsAndMissingFolders) {
  fs::path dir = world().dir / "unsafe";
  fs::create_directories(dir / "app");
  spit(dir / "app" / "korvane", "old");
  // A package whose entry climbs out of the folder it is unpacked into.
  sh(
      fmt::format("cd {} && python3 -c \"import tarfile,io;t=tarfile.open('evil.tar.gz','w:gz');"
                  "d=b'x';i=tarfile.TarInfo('../escaped');i.size=1;t.addfile(i,io.BytesIO(d));t.close()\"",
                  dir.string()));
  // The entry would land in the unsafe folder itself if it were unpacked in a folder directly
  // below it, which is why that place is checked for the file.
  auto r = install_package(dir / "evil.tar.gz", dir / "app");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the update package holds an unsafe path `../escaped`");
  EXPECT_FALSE(fs::exists(dir / "escaped"));
  EXPECT_EQ(*slurp(dir / "app" / "korvane"), "old");

  // The same bad package now gives the folder's error, so the install folder is checked before the
  // entries of the package.
  auto missing = install_package(dir / "evil.tar.gz", dir / "no-such-folder");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), fmt::format("the install folder {} does not exist", (dir / "no-such-folder").string()));
}

TEST(Install, UnwritableFolderIsAnError) {
  // Mode bits do not stop the superuser, so the folder below would still be writable and no error
  // would come.
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write anywhere";
  fs::path dir = world().dir / "locked";
  fs::create_directories(dir / "app");
  // Called for the locked.tar.gz it leaves in the world's directory; the returned bytes are not
  // needed.
  world().package("locked", "x");
  ::chmod(dir.c_str(), 0555);
  // The folder made read-only is the parent of app, not app itself. Replacing app means renaming
  // within the parent, so that is where write permission counts, though the error names the
  // install folder.
  auto locked = install_package(world().dir / "locked.tar.gz", dir / "app");
  ::chmod(dir.c_str(), 0755);
  // The mode is put back before the first assertion, because a failing ASSERT leaves the test at
  // once and World's destructor could not empty a read-only folder.
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), fmt::format("the install folder {} is not writable", (dir / "app").string()));
}

TEST(PublicKey, AcceptsTheFileItsBase64OrTheKeyLine) {
  const std::string file = *slurp(world().dir / "key.pub");
  auto from_file = parse_public_key(file);
  auto from_base64 = parse_public_key(world().pubkey);
  ASSERT_TRUE(from_file && from_base64);
  EXPECT_EQ(from_file->key, from_base64->key);
  // A minisign public-key file is a comment line followed by the key line; cutting after the first
  // newline leaves the key line with its own line end.
  auto line = file.substr(file.find('\n') + 1);
  auto from_line = parse_public_key(line);
  ASSERT_TRUE(from_line);
  EXPECT_EQ(from_line->key_id, from_file->key_id);
  auto bad = parse_public_key("not a key");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid updater public key");
}

}  // namespace
}  // namespace korvane::updater
