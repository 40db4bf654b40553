/*
 * The file commands run here against real files in a temporary folder, and their results and exact
 * error texts are compared, often through tables of rows. The Files fixture supplies the work
 * folder and a fixed umask, so that expected permissions do not depend on the environment. Limits
 * are probed with files exactly at the limit and one byte over. Writes are followed by a look at
 * the folder's names, which shows whether a temporary file was left behind. Tests that change
 * process-wide state, such as the working folder or the file-size limit, put it back themselves.
 */
#include "commands/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "base/base64.hpp"
#include "commands/test_env.hpp"
#include "desktop/test_pdf.hpp"

namespace korvane::commands {
namespace {

using namespace korvane::commands::testing;

class Files : public TempHome {
 protected:
  void SetUp() override {
    // The base goes first because dir_ is built on its root_; TearDown undoes things in the
    // reverse order.
    TempHome::SetUp();
    dir_ = root_ / "work";
    stdfs::create_directories(dir_);
    // A mask of 022 turns the usual 0777 and 0666 into the 0755 and 0644 expected below. The mask
    // belongs to the whole process, so the old one is kept for TearDown.
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    TempHome::TearDown();
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  // The names are sorted because directory_iterator promises no order, which lets tests compare
  // with a fixed list.
  std::vector<std::string> names_in_dir() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  stdfs::path dir_;
  mode_t old_umask_ = 022;
};

// Links are followed. A failed stat leaves the struct zeroed and gives 0, which matches none of
// the expected modes.
unsigned mode_of(const stdfs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(Files, ReadDirListsFoldersThenVisibleNamesThenByLowercaseName) {
  // ".git" shows that the folder rule outranks the dot rule: it comes after the other folders but
  // before "A.md".
  for (const char* d : {"src", "Docs", ".git"}) stdfs::create_directory(dir_ / d);
  for (const char* f : {"b.txt", "A.md", ".env", ".DS_Store", ".ds_store"}) write_file(dir_ / f, "x");
  stdfs::create_directory_symlink(dir_ / "src", dir_ / "link-to-src");

  const auto rows = read_dir(dir_.string());
  ASSERT_TRUE(rows.has_value()) << rows.error();
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& r : *rows) got.emplace_back(r.name, r.is_dir);
  // .DS_Store is hidden byte for byte only; a link to a folder is not a folder.
  const std::vector<std::pair<std::string, bool>> want = {
      {"Docs", true},   {"src", true},          {".git", true},       {"A.md", false},
      {"b.txt", false}, {"link-to-src", false}, {".ds_store", false}, {".env", false},
  };
  EXPECT_EQ(got, want);
  // "Docs" is valid UTF-8, so the "exact" key has to be missing here.
  EXPECT_EQ(to_json(rows->front()).dump(), R"({"name":"Docs","is_dir":true})");
}

TEST_F(Files, ReadDirKeepsTheListingOrderOfNamesEqualButForCase) {
  write_file(dir_ / "readme", "x");
  write_file(dir_ / "README", "x");
  std::vector<std::string> listing;
  // The file system's own order is the expectation, whatever it is. Both names lowercase to
  // "readme", so their sort keys are equal and an unstable sort would be free to swap them.
  for (const auto& e : stdfs::directory_iterator(dir_)) listing.push_back(e.path().filename().string());
  const auto rows = read_dir(dir_.string());
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].name, listing[0]);
  EXPECT_EQ((*rows)[1].name, listing[1]);
}

TEST_F(Files, ReadDirAndCreateDirReportFileSystemFailures) {
  EXPECT_EQ(read_dir(at("missing")).error(), "read_dir: No such file or directory (os error 2)");
  write_file(dir_ / "plain", "x");
  EXPECT_EQ(read_dir(at("plain")).error(), "read_dir: Not a directory (os error 20)");
  // The parent is a plain file, so the failure is ENOTDIR, unlike the ENOENT of a name that does
  // not exist.
  EXPECT_EQ(create_dir(at("plain/sub")).error(), "create_dir: Not a directory (os error 20)");
}

TEST_F(Files, CreateDirMakesParentsAcceptsExistingFoldersAndAnswersTheCanonicalPath) {
  const auto made = create_dir(at("a/b/c"));
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_TRUE(stdfs::is_directory(dir_ / "a/b/c"));
  // "b" was made only on the way to "c", so this checks the mode of a created parent: 0777 less
  // 022.
  EXPECT_EQ(mode_of(dir_ / "a/b"), 0755u);

  stdfs::create_directory_symlink(dir_ / "a", dir_ / "via-link");
  // The folder already exists, and the path reaches it through a link, a "." and a doubled slash,
  // all of which the canonical answer must lose.
  const auto again = create_dir(at("via-link/./b//c"));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, stdfs::canonical(dir_ / "a/b/c").string());
  // Rules out that create_dir merely hands its argument back.
  EXPECT_NE(*again, at("via-link/./b//c"));
}

TEST_F(Files, ReadTextFileLimitsAndFailures) {
  // The unwritten bytes of a sparse file read as zeros, which are valid UTF-8, so the length alone
  // decides about these two files.
  sparse_file(dir_ / "exact.txt", kTextFileLimit);
  sparse_file(dir_ / "over.txt", kTextFileLimit + 1);
  // In UTF-8 the byte 0xE9 opens a three-byte sequence; at the end of the file nothing follows it,
  // so the text is invalid.
  write_file(dir_ / "latin1.txt", "caf\xe9");
  write_file(dir_ / "ok.txt", "grüße\n");
  stdfs::create_directory(dir_ / "folder");

  EXPECT_EQ(read_text_file(at("exact.txt"))->size(), kTextFileLimit);
  EXPECT_EQ(*read_text_file(at("ok.txt")), "grüße\n");
  struct Row {
    const char* file;
    std::string error;
  };
  // A folder can be opened read-only and fails only when read, hence "read:" in its row, while the
  // missing file already fails with "open:".
  const Row rows[] = {
      {"over.txt", "file too large: 4194305 bytes"},
      {"latin1.txt", "read: stream did not contain valid UTF-8"},
      {"missing.txt", "open: No such file or directory (os error 2)"},
      {"folder", "read: Is a directory (os error 21)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(read_text_file(at(row.file)).error(), row.error);
  }
}

TEST_F(Files, StatFileGivesSizeExactTimesIdentityAndWhetherTheFileIsTooFreshToTrust) {
  write_file(dir_ / "doc.md", "12345");
  // The access time is left alone. The modification time gets nine significant digits of
  // nanoseconds, so lost precision would show in the text.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("doc.md").c_str(), times, 0), 0);
  // The status-change time cannot be set at will, so it is read back and the clock given to
  // stat_file is placed around it.
  struct stat raw {};
  ASSERT_EQ(::stat(at("doc.md").c_str(), &raw), 0);
  const auto changed_ns = std::chrono::nanoseconds(std::chrono::seconds(raw.st_ctim.tv_sec)) +
                          std::chrono::nanoseconds(raw.st_ctim.tv_nsec);
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(changed_ns));
  const std::string id = std::to_string(raw.st_dev) + ":" + std::to_string(raw.st_ino);
  struct Row {
    std::chrono::milliseconds after;  // of the status change; the modification is years before
    bool recent;
  };
  // The modification is far in the past, so only the status change decides. -5000 puts that change
  // ahead of the clock; 1999 and 2000 sit on either side of the strict two-second comparison.
  for (const Row row : {Row{std::chrono::milliseconds(-5000), true}, Row{std::chrono::milliseconds(0), true},
                        Row{std::chrono::milliseconds(1999), true}, Row{std::chrono::milliseconds(2000), false},
                        Row{std::chrono::milliseconds(3'600'000), false}}) {
    SCOPED_TRACE(row.after.count());
    const auto st = stat_file(at("doc.md"), changed + row.after);
    ASSERT_TRUE(st.has_value()) << st.error();
    EXPECT_EQ(st->size, 5u);
    EXPECT_EQ(st->modified_ns, "1700000000123456789");
    EXPECT_EQ(st->changed_ns, std::to_string(changed_ns.count()));
    EXPECT_EQ(st->file_id, id);
    EXPECT_EQ(st->recent, row.recent);
  }
  EXPECT_EQ(to_json(*stat_file(at("doc.md"), changed)).dump(),
            R"({"size":5,"modified_ns":"1700000000123456789","changed_ns":")" + std::to_string(changed_ns.count()) +
                R"(","file_id":")" + id + R"(","recent":true})");
  // A modification time ahead of the clock proves nothing either.
  const timespec ahead[2] = {{0, UTIME_OMIT}, {raw.st_ctim.tv_sec + 7200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("doc.md").c_str(), ahead, 0), 0);
  // The clock stands one hour after the first status change and the modification two hours after
  // it, so its age is minus one hour. The new status change is about an hour old and would not
  // count as recent by itself.
  EXPECT_TRUE(stat_file(at("doc.md"), changed + std::chrono::hours(1))->recent);

  // A writer that puts size and time back still changes the status-change time; one that
  // renames its copy into place changes the identity.
  write_file(dir_ / "doc.md", "54321");
  ASSERT_EQ(::utimensat(AT_FDCWD, at("doc.md").c_str(), times, 0), 0);
  const auto rewritten = stat_file(at("doc.md"));
  EXPECT_EQ(rewritten->modified_ns, "1700000000123456789");
  EXPECT_NE(rewritten->changed_ns, std::to_string(changed_ns.count()));
  // The copy is made while doc.md still exists, so the two cannot share an inode number; after the
  // rename, doc.md carries the copy's.
  write_file(dir_ / "copy.md", "abcde");
  ASSERT_EQ(::utimensat(AT_FDCWD, at("copy.md").c_str(), times, 0), 0);
  ASSERT_EQ(::rename(at("copy.md").c_str(), at("doc.md").c_str()), 0);
  EXPECT_NE(stat_file(at("doc.md"))->file_id, id);

  EXPECT_EQ(stat_file(at("missing.md")).error(), "metadata: No such file or directory (os error 2)");
}

TEST_F(Files, WriteTextFileAcceptsExactly4MiBAndRefusesOneByteMoreWithoutTouching) {
  write_file(dir_ / "t.txt", "old");
  EXPECT_EQ(write_text_file(at("t.txt"), std::string(kTextFileLimit + 1, 'a')).error(),
            "refusing to write a file > 4 MiB (4194305 bytes)");
  // The size is refused before the target is touched, so the old content is intact.
  EXPECT_EQ(slurp(dir_ / "t.txt"), "old");
  // The limit counts UTF-8 bytes, not characters.
  std::string multibyte;
  while (multibyte.size() + 2 <= kTextFileLimit + 1) multibyte += "é";
  // "é" takes two bytes, so the loop ends after 2,097,152 characters at 4,194,304 bytes: one more
  // would make 4,194,306, past the loop's bound of 4,194,305.
  EXPECT_EQ(multibyte.size(), kTextFileLimit);
  ASSERT_TRUE(write_text_file(at("t.txt"), multibyte));
  EXPECT_EQ(slurp(dir_ / "t.txt"), multibyte);
  EXPECT_EQ(names_in_dir(), std::vector<std::string>{"t.txt"});
}

TEST_F(Files, WriteTextFilePicksTheFirstFreeTemporaryNameAndLeavesOthersUntouched) {
  struct Row {
    const char* name;
    std::vector<std::string> taken;  // leftovers beside the target
  };
  // A leading "@" asks for a dangling link and a leading "/" for a folder; the mark is cut off
  // before the name is used. Unmarked names become files with content.
  const Row rows[] = {
      {"plain leftover", {".notes.md.korvane.tmp"}},
      {"leftover and its first successor", {".notes.md.korvane.tmp", ".notes.md.korvane.tmp.1"}},
      {"a dangling link also takes the name", {"@.notes.md.korvane.tmp"}},
      {"a folder also takes the name", {"/.notes.md.korvane.tmp"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from an empty folder, or leftovers of the row before would occupy names too.
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
    std::vector<std::string> expected{"notes.md"};
    for (const auto& t : row.taken) {
      if (t.starts_with('@')) stdfs::create_symlink(dir_ / "nowhere", dir_ / t.substr(1));
      else if (t.starts_with('/')) stdfs::create_directory(dir_ / t.substr(1));
      else write_file(dir_ / t, "leftover");
      expected.push_back(t.substr(t.starts_with('@') || t.starts_with('/') ? 1 : 0));
    }
    ASSERT_TRUE(write_text_file(at("notes.md"), "new"));
    EXPECT_EQ(slurp(dir_ / "notes.md"), "new");
    std::sort(expected.begin(), expected.end());
    // The taken names must all still be there and no further one may remain, so the temporary file
    // used for the write is gone. The dangling link is listed as well, since the iterator does not
    // need its target.
    EXPECT_EQ(names_in_dir(), expected);
    for (const auto& t : row.taken) {
      if (!t.starts_with('@') && !t.starts_with('/')) EXPECT_EQ(slurp(dir_ / t), "leftover");
    }
  }
}

TEST_F(Files, WriteTextFileRefusesPathsWithoutParentOrNameAndNeverCreatesFolders) {
  struct Row {
    std::string path;
    std::string error;
  };
  // "/" and "" split into no components, and a final ".." is no file name, so these rows fail on
  // the text of the path alone; "sub" need not exist. The last row passes those checks and fails
  // because its parent folder is missing.
  const Row rows[] = {
      {"/", "invalid path (no parent): /"},
      {"", "invalid path (no parent): "},
      {at("sub/.."), "invalid path (no file name): " + at("sub/..")},
      {"..", "invalid path (no file name): .."},
      {at("missing/file.txt"), "create tmp: No such file or directory (os error 2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(write_text_file(row.path, "x").error(), row.error);
  }
  EXPECT_FALSE(stdfs::exists(dir_ / "missing"));
}

TEST_F(Files, WriteTextFileWithARelativeNameWritesIntoTheWorkingFolder) {
  const auto old = stdfs::current_path();
  stdfs::current_path(dir_);
  const auto written = write_text_file("here.txt", "in cwd");
  // The working folder is put back before the assertion, because a failing ASSERT leaves the test
  // at once and later tests would start in the wrong place.
  stdfs::current_path(old);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(slurp(dir_ / "here.txt"), "in cwd");
}

TEST_F(Files, WriteTextFileKeepsTheModeAndALinkWritingThroughItsTarget) {
  // An edited script stays runnable, a new file gets the usual bits.
  write_file(dir_ / "script.sh", "#!/bin/sh\n");
  ::chmod((dir_ / "script.sh").c_str(), 0755);
  ASSERT_TRUE(write_text_file(at("script.sh"), "echo hi\n"));
  // A newly created file would have 0644 under this umask, so 0755 shows that the old mode was
  // carried over.
  EXPECT_EQ(mode_of(dir_ / "script.sh"), 0755u);
  ASSERT_TRUE(write_text_file(at("fresh.txt"), "new"));
  EXPECT_EQ(mode_of(dir_ / "fresh.txt"), 0644u);

  write_file(dir_ / "real.txt", "original");
  stdfs::create_symlink(dir_ / "real.txt", dir_ / "link.txt");
  ASSERT_TRUE(write_text_file(at("link.txt"), "through the link"));
  // The link must still be a link: replacing it by name would have left a plain file here and
  // "original" in real.txt.
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "link.txt"));
  EXPECT_EQ(slurp(dir_ / "real.txt"), "through the link");
  EXPECT_EQ(names_in_dir(), (std::vector<std::string>{"fresh.txt", "link.txt", "real.txt", "script.sh"}));
}

TEST_F(Files, WriteTextFileRemovesItsTemporaryWhenRenameOrWriteFails) {
  // A folder with content cannot be replaced by a file.
  stdfs::create_directories(dir_ / "target/inner");
  const auto renamed = write_text_file(at("target"), "x");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().starts_with("rename: ")) << renamed.error();
  EXPECT_EQ(names_in_dir(), std::vector<std::string>{"target"});

  // A file-size limit makes the write itself fail part way.
  struct sigaction ignore {
  }, old_action{};
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
  // write fails with EFBIG, the error expected below.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered; an unprivileged process could not raise a lowered hard limit
  // again.
  small.rlim_cur = 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const auto written = write_text_file(at("big.txt"), std::string(4096, 'b'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  // Limit and signal handling are already restored here, as other tests in the same process write
  // far larger files.
  EXPECT_EQ(written.error(), "write: File too large (os error 27)");
  EXPECT_EQ(names_in_dir(), std::vector<std::string>{"target"});
}

TEST_F(Files, ImageDataUrlTypesByExtension) {
  struct Row {
    const char* file;
    const char* prefix;
  };
  // "scan.tiff" and "noextension" match no known type and fall back to PNG. In "a.jpg.d/file" the
  // last dot is in the folder name, so the extension text is "d/file" and the "jpg" does not
  // count.
  const Row rows[] = {
      {"photo.JPG", "data:image/jpeg;base64,"},  {"photo.jpeg", "data:image/jpeg;base64,"},
      {"anim.gif", "data:image/gif;base64,"},    {"icon.Svg", "data:image/svg+xml;base64,"},
      {"pic.webp", "data:image/webp;base64,"},   {"scan.tiff", "data:image/png;base64,"},
      {"noextension", "data:image/png;base64,"}, {"a.jpg.d/file", "data:image/png;base64,"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    // The content is the same in every row, so a differing MIME type can come only from the name.
    write_file(dir_ / row.file, "\x89PNG bytes");
    const auto url = read_image_data_url(at(row.file));
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(*url, row.prefix + base64::encode("\x89PNG bytes"));
  }
}

TEST_F(Files, ImageDataUrlSizeLimitAndFailures) {
  sparse_file(dir_ / "exact.png", kImageDataUrlLimit);
  sparse_file(dir_ / "over.png", kImageDataUrlLimit + 1);
  EXPECT_TRUE(read_image_data_url(at("exact.png")).has_value());
  EXPECT_EQ(read_image_data_url(at("over.png")).error(), "画像が大きすぎます (2MB以下にしてください)");
  EXPECT_EQ(read_image_data_url(at("gone.png")).error(),
            "read " + at("gone.png") + ": No such file or directory (os error 2)");
}

TEST_F(Files, FileDataUrlTypesAndLimitsByExtension) {
  struct Row {
    const char* file;
    std::uint64_t size;
    // Holds the expected MIME type when ok is true and the whole error text otherwise.
    std::string mime_or_error;
    bool ok;
  };
  // "song.MP3" is larger than the 25,000,000 bytes allowed to images and PDFs, so it passes only
  // if its uppercase extension is recognised and the audio limit applies.
  const Row rows[] = {
      {"a.png", 3, "image/png", true},
      {"a.jpg", 3, "image/jpeg", true},
      {"a.JPEG", 3, "image/jpeg", true},
      {"a.gif", 3, "image/gif", true},
      {"a.svg", 3, "image/svg+xml", true},
      {"a.webp", 3, "image/webp", true},
      {"a.bmp", 3, "image/bmp", true},
      {"a.pdf", 3, "application/pdf", true},
      {"a.wav", 3, "audio/wav", true},
      {"a.m4a", 3, "audio/mp4", true},
      {"a.aac", 3, "audio/mp4", true},
      {"a.ogg", 3, "audio/ogg", true},
      {"a.oga", 3, "audio/ogg", true},
      {"a.flac", 3, "audio/flac", true},
      {"song.MP3", 89'999'999, "audio/mpeg", true},
      {"exact.pdf", kOtherDataUrlLimit, "application/pdf", true},
      {"over.pdf", kOtherDataUrlLimit + 1, "ファイルが大きすぎます (25MB以下にしてください)", false},
      {"over.wav", kAudioDataUrlLimit + 1, "ファイルが大きすぎます (90MB以下にしてください)", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    sparse_file(dir_ / row.file, row.size);
    const auto file = read_file_data_url_sync(at(row.file));
    // Removed at once so that the large files do not pile up; the result already holds the
    // content.
    stdfs::remove(dir_ / row.file);
    if (!row.ok) {
      EXPECT_EQ(file.error(), row.mime_or_error);
      continue;
    }
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->name, row.file);
    EXPECT_EQ(file->mime, row.mime_or_error);
    EXPECT_EQ(file->size, row.size);
    // "data:" has 5 characters and ";base64," has 8. Base64 writes 4 characters for each started
    // group of 3 bytes, so the 3 bytes of a.png give 5 + 9 + 8 + 4 = 26.
    EXPECT_EQ(file->data_url.size(), 5 + row.mime_or_error.size() + 8 + (row.size + 2) / 3 * 4);
  }
}

TEST_F(Files, FileDataUrlRefusesOtherTypesWithoutOpeningAndCarriesTheContent) {
  // Neither file exists: the type is refused before anything is opened.
  EXPECT_EQ(read_file_data_url_sync(at("notes.txt")).error(), "対応していない形式です: .txt (画像/PDF/音声のみ)");
  // Without a dot the whole lowercased path counts as the extension, and the message puts its own
  // "." in front.
  EXPECT_EQ(read_file_data_url_sync("/Data/NoDot").error(), "対応していない形式です: ./data/nodot (画像/PDF/音声のみ)");
  EXPECT_EQ(read_file_data_url_sync(at("gone.png")).error(),
            "read " + at("gone.png") + ": No such file or directory (os error 2)");

  // The length is given because the content has a zero byte, at which a plain C string would end
  // after "OggS".
  write_file(dir_ / "clip.ogg", std::string("OggS\x00\x02", 6));
  const auto file = read_file_data_url_sync(at("clip.ogg"));
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(to_json(*file).dump(),
            R"({"name":"clip.ogg","mime":"audio/ogg","size":6,"data_url":"data:audio/ogg;base64,)" +
                base64::encode(std::string("OggS\x00\x02", 6)) + "\"}");
}

TEST_F(Files, PdfPagesDefaultToSixtyAndZeroDrawsNothing) {
  // One page more than the default, so a result of 60 shows the cap and not the length of the
  // document.
  const std::vector<korvane::testing::PdfPage> pages(61, korvane::testing::PdfPage{20, 20});
  write_file(dir_ / "long.pdf", korvane::testing::make_pdf(pages));
  const auto urls = read_pdf_pages(at("long.pdf"), std::nullopt);
  ASSERT_TRUE(urls.has_value()) << urls.error();
  EXPECT_EQ(urls->size(), 60u);
  EXPECT_TRUE(urls->front().starts_with("data:image/png;base64,"));
  EXPECT_EQ(read_pdf_pages(at("long.pdf"), 2)->size(), 2u);
  // A zero must not turn into the default of 60; it draws nothing, which is reported as an error
  // and not as an empty list.
  EXPECT_EQ(read_pdf_pages(at("long.pdf"), 0).error(), "ページを描画できませんでした");
}

}  // namespace
}  // namespace korvane::commands
