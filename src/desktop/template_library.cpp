/*
 * Stores named pieces of pictures as PNG files with a JSON record beside them, and looks for them
 * again in other pictures. Learning writes the PNG first and its entry second; finding copies the
 * entry, searches without holding the lock, then loads the library again to count the hit. The
 * screen variants take a screenshot, hand it to the same two functions and convert between logical
 * points and pixels. The loading and saving helpers do not lock by themselves, so an operation
 * that changes the library must hold library_lock from its load to its save.
 */
#include "desktop/template_library.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "desktop/capture.hpp"
#include "desktop/image.hpp"
#include "desktop/template_match.hpp"

namespace korvane::desktop {
namespace {

namespace stdfs = std::filesystem;

// Held around every load-change-save of library.json.
std::mutex& library_lock() {
  // A local static is initialised once, even when several threads arrive together. The mutex is
  // not recursive: code that holds it must not call learn, find_learned, list_learned,
  // delete_learned or rename_learned, which lock it themselves.
  static std::mutex m;
  return m;
}

std::string library_file() { return (stdfs::path(lib_dir()) / "library.json").string(); }

// The name becomes the file name "<name>.png", so a slash or ".." could lead out of the folder.
// The test is deliberately broad: "a..b" is refused too.
bool bad_name(const std::string& name) {
  return name.find('/') != std::string::npos || name.find("..") != std::string::npos;
}

std::string error_text(const std::error_code& ec) { return fs::os_error(ec.value()); }

json::Decoded<std::pair<std::int64_t, std::int64_t>> as_center(json::Source& s) {
  std::pair<std::int64_t, std::int64_t> out;
  std::size_t count = 0;
  json::ArrayReader on_array = [&](json::SeqAccess& a) -> json::Decoded<void> {
    for (;;) {
      auto next = a.next();
      if (!next) return std::unexpected(std::move(next.error()));
      if (!*next) break;
      auto v = json::as_i64(a.element());
      if (!v) return std::unexpected(std::move(v.error()));
      if (count == 0) out.first = *v;
      if (count == 1) out.second = *v;
      // Elements past the second are still read and counted, so the length error can give the true
      // count; [1] fails with a count of 1.
      ++count;
    }
    if (count != 2) return std::unexpected(json::invalid_length(count, "a tuple of size 2"));
    return {};
  };
  auto r = s.container("a tuple of size 2", on_array, {});
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// One table describes how an entry is read. An entry without one of the required keys fails, and
// with it the whole library; the two optional values may be absent because a template has neither
// before its first hit. The keys must agree with those that meta_record writes.
const json::Struct<TemplateMeta>& meta_struct() {
  static const auto s = json::Struct<TemplateMeta>("TemplateMeta")
                            .required("name", &TemplateMeta::name, json::as_string)
                            .required("file", &TemplateMeta::file, json::as_string)
                            .required("w", &TemplateMeta::w, json::as_u32)
                            .required("h", &TemplateMeta::h, json::as_u32)
                            .required("hits", &TemplateMeta::hits, json::as_u32)
                            .optional("last_center", &TemplateMeta::last_center, as_center)
                            .optional("last_score", &TemplateMeta::last_score, json::as_f64);
  return s;
}

// Reads name and entry in turn until no key is left. The first bad entry ends the reading with its
// error, so a library is read whole or not at all, and no caller can save back a version that
// lacks the bad entries.
json::Decoded<std::map<std::string, TemplateMeta>> as_items(json::Source& s) {
  std::map<std::string, TemplateMeta> out;
  json::ObjectReader on_object = [&](json::MapAccess& m) -> json::Decoded<void> {
    for (;;) {
      auto key = m.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return {};
      auto value = m.value();
      if (!value) return std::unexpected(std::move(value.error()));
      auto v = meta_struct()(**value);
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(std::move(**key), std::move(*v));
    }
  };
  auto r = s.container("a map", {}, on_object);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

const json::Struct<Library>& library_struct() {
  static const auto s = json::Struct<Library>("Library").defaulted("items", &Library::items, as_items);
  return s;
}

// The library for a change: a missing file is an empty library; a file that cannot be read or
// parsed is moved aside first, so that the save that follows cannot drop what it holds.
Result<Library> load_for_change() {
  const std::string path = library_file();
  auto text = fs::read_file(path);
  if (!text) {
    std::error_code ec;
    // symlink_status looks at the name itself and does not follow a link, so a link whose target
    // is gone still counts as present and is moved aside instead of being taken for a missing
    // library.
    if (!stdfs::exists(stdfs::symlink_status(path, ec))) return Library{};
  } else if (auto lib = parse_library(*text)) {
    return std::move(*lib);
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::string aside = path + ".bad-" + std::to_string(ms);
  // rename replaces an existing target without a word, so a free name is sought first: if
  // "library.json.bad-5" is taken, "library.json.bad-5-1" is tried, then "-2". A failed move is
  // returned as an error, which stops the caller before it saves.
  for (int n = 1; stdfs::exists(stdfs::symlink_status(aside)); ++n)
    aside = path + ".bad-" + std::to_string(ms) + "-" + std::to_string(n);
  if (::rename(path.c_str(), aside.c_str()) != 0) return fail("write: " + fs::os_error(errno));
  return Library{};
}

// Whether `file` names something directly inside the library folder.
bool inside_library(const std::string& file) {
  // The comparison works on the text of the paths, so the file need not exist. Normalising first
  // resolves "..": "<folder>/../a.png" gets the parent of the folder as its parent and is refused.
  // library.json is excluded by name, since an entry pointing at it would otherwise let a delete
  // remove the record itself.
  const stdfs::path p = stdfs::path(file).lexically_normal();
  const stdfs::path dir = stdfs::path(lib_dir()).lexically_normal();
  const std::string leaf = p.filename().string();
  return p.is_absolute() == dir.is_absolute() && p.parent_path() == dir && !leaf.empty() && leaf != "." &&
         leaf != ".." && leaf != "library.json";
}

// Converts a length in logical points to whole pixels, held within the range of the result type,
// because converting a double outside that range is undefined. At scale 2, -5 becomes 0; at scale
// 1.5, 3 gives 4.5 and becomes 5. The negated comparison sends NaN to 0 as well.
std::uint32_t to_pixels(std::int32_t v, double scale) {
  const double r = std::round(static_cast<double>(v) * scale);  // halves away from zero
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

// The order of the add calls is the order of the keys in the file. Values not known yet are
// written as null, so an entry has the same seven keys before and after its first hit.
json::Ordered meta_record(const TemplateMeta& m) {
  json::ObjectWriter w;
  w.add("name", m.name).add("file", m.file).add("w", m.w).add("h", m.h).add("hits", m.hits);
  if (m.last_center) {
    w.add("last_center", json::Ordered::array({m.last_center->first, m.last_center->second}));
  } else {
    w.add("last_center", nullptr);
  }
  w.add("last_score", m.last_score);
  return std::move(w).value();
}

}  // namespace

std::string lib_dir() {
  // HOME is read on each call, so a change to it takes effect with the next operation.
  const char* home = std::getenv("HOME");
  const stdfs::path base = home && *home ? stdfs::path(home) : fs::temp_dir();
  return (base / ".config/korvane/desktop-templates").string();
}

Result<Library> parse_library(const std::string& text) { return json::decode<Library>(text, library_struct()); }

Library load_library() {
  auto text = fs::read_file(library_file());
  if (!text) return {};
  auto lib = parse_library(*text);
  // The reason for a failure is lost here and an empty library stands in for it. That suits a
  // reader, but code that is going to save needs parse_library or load_for_change, or it would
  // write the empty library over the old one.
  return lib ? std::move(*lib) : Library{};
}

std::string library_text(const Library& library) {
  json::Ordered items = json::Ordered::object();
  // The map is sorted by name, so the same library gives the same text whatever order its
  // templates were learned in.
  for (const auto& [name, meta] : library.items) items[name] = meta_record(meta);
  return json::ObjectWriter().add("items", std::move(items)).pretty();
}

Result<void> save_library(const Library& library) {
  std::error_code ec;
  stdfs::create_directories(lib_dir(), ec);
  if (ec) return fail("mkdir: " + error_text(ec));
  auto r = fs::atomic_replace(library_file(), library_text(library), {fs::ReplaceMode::HiddenSynced, 0644});
  if (!r) return fail("write: " + r.error());
  return ok();
}

Result<json::Value> learn(const std::string& name, const std::string& path, std::uint32_t x, std::uint32_t y,
                          std::uint32_t w, std::uint32_t h) {
  if (bad_name(name)) return fail("名前に / や .. は使えません");
  auto image = load_image(path);
  if (!image) return fail("画像読込: " + image.error());
  // The sum is formed in 64 bits: x = 4294967295 with w = 2 would wrap to 1 in 32 bits and pass. A
  // region may end exactly at the edge, so x = 300 with w = 20 fits a picture 320 wide.
  if (static_cast<std::uint64_t>(x) + w > image->width || static_cast<std::uint64_t>(y) + h > image->height) {
    return fail("切り出し範囲が画像外");
  }
  Image cut{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::uint32_t row = 0; row < h; ++row) {
    // Copies one row at a time, since the rows of the cut lie apart in the source. In a picture
    // 320 wide, the region at (100, 50) starts at byte (50 x 320 + 100) x 4 = 64400.
    const std::uint8_t* src = image->rgba.data() + (static_cast<std::size_t>(y + row) * image->width + x) * 4;
    std::copy_n(src, static_cast<std::size_t>(w) * 4, cut.rgba.data() + static_cast<std::size_t>(row) * w * 4);
  }
  const std::string dir = lib_dir();
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail("mkdir: " + error_text(ec));
  const std::string file = (stdfs::path(dir) / (name + ".png")).string();
  auto png = encode_png(cut, false, true);
  if (!png) return fail("保存: " + png.error());
  // The picture is in place before its entry is saved, so a new entry does not appear in
  // library.json ahead of the file it names. Reading, cutting and encoding are done before the
  // lock is taken, which keeps other operations from waiting for them.
  if (auto r = replace_file_private(file, *png); !r) return fail("保存: " + r.error());
  {
    std::lock_guard lock(library_lock());
    auto lib = load_for_change();
    if (!lib) return fail(lib.error());
    // Learning a known name replaces its entry, so hits goes back to 0 and the last position and
    // score are cleared.
    lib->items.insert_or_assign(name, TemplateMeta{name, file, w, h, 0, std::nullopt, std::nullopt});
    if (auto r = save_library(*lib); !r) return fail(r.error());
  }
  return json::Value{{"file", file}, {"h", h}, {"learned", name}, {"w", w}};
}

Result<json::Value> learn_image(const std::string& name, const std::string& path) {
  auto image = load_image(path);
  if (!image) return fail("読込: " + image.error());
  // The picture was loaded here just for its size. learn reads the file again and checks the
  // region against what it finds then.
  return learn(name, path, 0, 0, image->width, image->height);
}

Result<json::Value> screen_learn(const std::string& dir, const std::string& name, std::int32_t x, std::int32_t y,
                                 std::int32_t w, std::int32_t h) {
  const std::string shot = join_folder(dir, "korvane_screen_learn.png");
  if (auto r = screenshot(shot); !r) return fail(r.error());
  const double s = primary_scale();
  // The four values are rounded and clamped one by one. A negative x moves the region's start to 0
  // without shortening it: x = -5 and w = 2 at scale 2 give start 0 and width 4.
  return learn(name, shot, to_pixels(x, s), to_pixels(y, s), to_pixels(w, s), to_pixels(h, s));
}

Result<json::Value> find_learned(const std::string& name, const std::string& image_path) {
  // The entry is copied out so that the lock can be released before the search, and other threads
  // can use the library meanwhile.
  std::optional<TemplateMeta> entry;
  {
    std::lock_guard lock(library_lock());
    Library lib = load_library();
    if (auto it = lib.items.find(name); it != lib.items.end()) entry = it->second;
  }
  if (!entry) return fail("未学習: " + name);
  auto screen = to_gray(image_path);
  if (!screen) return fail(screen.error());
  auto tpl = to_gray(entry->file);
  if (!tpl) return fail(tpl.error());
  auto m = match_template_gray(*screen, *tpl);
  if (!m) return fail(m.error());
  // This is the answer when the entry has gone or the library cannot be read any more. Otherwise
  // the stored count replaces it: if two searches both start from 0 hits, the second to arrive
  // loads 1 and reports 2.
  std::uint32_t hits = entry->hits + 1;
  {
    // The library again under the lock: what others changed during the search stays. An entry
    // deleted or learned anew meanwhile is not brought back; its new counters take the hit.
    std::lock_guard lock(library_lock());
    auto text = fs::read_file(library_file());
    auto lib = text ? parse_library(*text) : Result<Library>(fail(text.error()));
    if (lib) {
      if (auto it = lib->items.find(name); it != lib->items.end()) {
        it->second.hits += 1;
        hits = it->second.hits;
        it->second.last_center = std::pair<std::int64_t, std::int64_t>{m->cx, m->cy};
        it->second.last_score = m->score;
        (void)save_library(*lib);  // a failure leaves the old counters; the answer stands
      }
    }
  }
  return json::Value{{"center_x", m->cx}, {"center_y", m->cy}, {"h", m->h}, {"hits", hits}, {"name", name},
                     {"score", m->score}, {"w", m->w},         {"x", m->x}, {"y", m->y}};
}

Result<json::Value> screen_find_learned(const std::string& dir, const std::string& name) {
  const std::string shot = join_folder(dir, "korvane_screen_find.png");
  if (auto r = screenshot(shot); !r) return fail(r.error());
  auto found = find_learned(name, shot);
  if (!found) return fail(found.error());
  const double s = primary_scale();
  json::Value out = std::move(*found);
  // The match is in screenshot pixels, so dividing by the scale gives points: a centre of 120 at
  // scale 2 becomes 60, and 5 becomes 2.5 and then 3. The other coordinates in the result stay in
  // pixels.
  out["click_x"] = static_cast<std::int64_t>(std::round(out["center_x"].get<double>() / s));
  out["click_y"] = static_cast<std::int64_t>(std::round(out["center_y"].get<double>() / s));
  out["scale"] = s;
  return out;
}

Result<json::Value> list_learned() {
  Library lib;
  {
    std::lock_guard lock(library_lock());
    // The lock covers just the loading; the answer is built from this private copy.
    lib = load_library();
  }
  json::Value out = json::Value::object();
  for (const auto& [name, m] : lib.items) {
    json::Value e{{"file", m.file}, {"h", m.h}, {"hits", m.hits}, {"name", m.name}, {"w", m.w}};
    e["last_center"] =
        m.last_center ? json::Value::array({m.last_center->first, m.last_center->second}) : json::Value();
    e["last_score"] = m.last_score ? json::Value(*m.last_score) : json::Value();
    out[name] = std::move(e);
  }
  return out;
}

Result<json::Value> delete_learned(const std::string& name) {
  std::lock_guard lock(library_lock());
  auto text = fs::read_file(library_file());
  auto lib = text ? parse_library(*text) : Result<Library>(fail(text.error()));
  if (!lib) return fail("未学習: " + name);  // a damaged library is left as it is
  auto it = lib->items.find(name);
  if (it == lib->items.end()) return fail("未学習: " + name);
  // The path is copied because erasing the entry invalidates the iterator. An entry that names a
  // file elsewhere is still removed, but that file is left alone.
  const std::string file = it->second.file;
  lib->items.erase(it);
  if (inside_library(file)) {
    std::error_code ec;
    stdfs::remove(file, ec);  // already gone is fine
  }
  if (auto r = save_library(*lib); !r) return fail(r.error());
  return json::Value{{"deleted", name}};
}

Result<json::Value> rename_learned(const std::string& old_name, const std::string& new_name) {
  const std::string to(text::trim(new_name));
  if (to.empty()) return fail("新しい名前が空です");
  if (bad_name(to)) return fail("名前に / や .. は使えません");
  std::lock_guard lock(library_lock());
  auto text = fs::read_file(library_file());
  auto lib = text ? parse_library(*text) : Result<Library>(Library{});
  if (!lib) lib = Library{};  // read as empty; nothing below saves over it
  // Tested before the old name is looked up, so a taken name is reported even when the old one is
  // unknown, and renaming a template to its own name is refused. Without this test the file rename
  // below would replace the other template's PNG.
  if (lib->items.contains(to)) return fail("その名前は既に存在します: " + to);
  auto it = lib->items.find(old_name);
  if (it == lib->items.end()) return fail("未学習: " + old_name);
  // A copy of the whole entry is carried over, so the hits and the last match stay with the
  // template under its new name.
  TemplateMeta meta = it->second;
  const std::string target = (stdfs::path(lib_dir()) / (to + ".png")).string();
  if (!inside_library(meta.file)) return fail("ファイル改名失敗: " + meta.file + " is not in the template folder");
  // The file is renamed before the library changes, so when this fails, library.json still
  // describes the folder correctly.
  if (::rename(meta.file.c_str(), target.c_str()) != 0) return fail("ファイル改名失敗: " + fs::os_error(errno));
  lib->items.erase(it);
  meta.name = to;
  meta.file = target;
  lib->items.insert_or_assign(to, std::move(meta));
  if (auto r = save_library(*lib); !r) return fail(r.error());
  return json::Value{{"renamed", to}};
}

}  // namespace korvane::desktop
