/*
 * Captures the X screen, saves the clipboard's image or a region the user selects, makes JPEG
 * previews and looks after the folder such pictures are kept in. Each operation on the screen
 * opens its own X connection and returns failures as text led by the step that failed. The folder
 * is what calls share: its path and the process that made it sit behind a mutex. It is checked
 * again on each request, replaced when it no longer qualifies, and removed by an exit handler.
 */
#include "desktop/capture.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sstream>

#include "base/base64.hpp"
#include "base/fs.hpp"
#include "base/proc.hpp"
#include "base/text.hpp"
#include "desktop/x11.hpp"

namespace korvane::desktop {
namespace {

constexpr const char* kNoMonitor = "モニタが見つかりません";
constexpr const char* kListingLead = "モニタ一覧の取得に失敗: ";
constexpr const char* kCaptureLead = "画面キャプチャに失敗: ";
constexpr const char* kNoClipboardImage = "クリップボードに画像がありません(先に ⌃⌘⇧4 で範囲をコピー)";
constexpr const char* kCaptureFileName = "korvane_vision_capture.png";

// Works on the caller's connection, so screenshot can list the monitors and capture over the same
// one.
Result<MonitorInfo> primary_on(x11::Connection& conn) {
  auto listing = conn.monitors();
  if (!listing) return fail(kListingLead + listing.error());
  return choose_primary(*listing);
}

// The whole text must be a number: "1.5" is read, "1.5x" and an empty text give nothing. strtof
// also accepts "inf" and "nan", which primary_scale has to filter. "0.1" comes back as the float
// nearest to 0.1, widened.
std::optional<double> parse_scale(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const float v = std::strtof(text, &end);
  if (end == text || *end != '\0') return std::nullopt;
  return static_cast<double>(v);
}

}  // namespace

// Takes the Result itself, so a failed listing passes through with its text unchanged and the
// choice can be made without a display.
Result<MonitorInfo> choose_primary(const Result<std::vector<MonitorInfo>>& listing) {
  if (!listing) return fail(listing.error());
  if (listing->empty()) return fail(kNoMonitor);
  for (const MonitorInfo& m : *listing) {
    if (m.primary) return m;
  }
  return listing->front();
}

Result<MonitorInfo> primary_monitor_info() {
  auto conn = x11::Connection::open();
  // A display that cannot be opened carries the same lead as a failed listing, because the caller
  // asked for monitors in both cases.
  if (!conn) return fail(kListingLead + conn.error());
  return primary_on(**conn);
}

Result<Monitor> primary_monitor() {
  auto m = primary_monitor_info();
  if (!m) return fail(m.error());
  return m->id;
}

std::optional<double> scale_query() {
  // Once set, the override decides alone: "abc" gives nothing and GDK_SCALE is not consulted.
  if (const char* override_value = std::getenv("KORVANE_SCREEN_SCALE")) return parse_scale(override_value);
  if (const char* gdk = std::getenv("GDK_SCALE")) {
    // GTK takes only whole factors from GDK_SCALE.
    char* end = nullptr;
    const long v = std::strtol(gdk, &end, 10);
    // For "1.5" strtol stops at the point, so the leftover text makes the value unreadable instead
    // of turning it into 1.
    if (end == gdk || *end != '\0') return std::nullopt;
    return static_cast<double>(static_cast<float>(v));
  }
  return 1.0;
}

double primary_scale() {
  // Without a monitor the answer is 1.0, whatever the environment says.
  if (!primary_monitor_info()) return 1.0;
  const auto s = scale_query();
  // Values that scale_query reads but that cannot serve as a factor, such as "0", "-1" or "inf",
  // end here.
  if (!s || !std::isfinite(*s) || *s <= 0) return 1.0;
  return *s;
}

Result<json::Value> screenshot(const std::string& path) {
  auto conn = x11::Connection::open();
  if (!conn) return fail(kListingLead + conn.error());
  auto monitor = primary_on(**conn);
  if (!monitor) return fail(monitor.error());
  const double scale = scale_query().value_or(1.0);
  auto image = (*conn)->capture(monitor->x, monitor->y, monitor->width, monitor->height);
  if (!image) return fail(kCaptureLead + image.error());
  if (auto saved = save_image(*image, path); !saved) return fail("保存失敗 " + path + ": " + saved.error());
  return json::Value{{"height", image->height}, {"path", path}, {"scale", scale}, {"width", image->width}};
}

Result<Image> capture_rect(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  auto conn = x11::Connection::open();
  if (!conn) return fail(kListingLead + conn.error());
  auto image = (*conn)->capture(x, y, width, height);
  if (!image) return fail(kCaptureLead + image.error());
  return image;
}

// The picture is thrown away. No display, no monitor and a failed capture all read as false.
bool screen_recording_granted() {
  // No preflight exists on X11: a trial capture of the primary monitor decides.
  auto conn = x11::Connection::open();
  if (!conn) return false;
  auto monitor = primary_on(**conn);
  if (!monitor) return false;
  return (*conn)->capture(monitor->x, monitor->y, monitor->width, monitor->height).has_value();
}

Result<std::string> preview_data_url(const std::string& path, std::uint32_t max_w) {
  auto image = load_image(path);
  if (!image) return fail("プレビュー読込: " + image.error());
  const std::uint32_t w = image->width, h = image->height;
  // Images are only made smaller; one that is already narrow enough keeps its pixels and is just
  // encoded again.
  if (max_w != 0 && w > max_w) {
    double target_h = std::round(static_cast<double>(max_w) / w * h);
    // A very flat image would round to height 0: 5000 x 1 at a limit of 1000 gives 0.2, so 1 is
    // used.
    target_h = std::clamp(target_h, 1.0, 4294967295.0);
    // The smaller ratio is applied to both sides. 3000 x 2000 at 1000 gives a target height of 667
    // and the ratio 1/3, hence 1000 x 667. For 300 x 4 at 100 the height rounds to 1, the ratio
    // 1/4 wins and the result is 75 x 1, narrower than the limit.
    const double factor = std::min(static_cast<double>(max_w) / w, target_h / h);
    const auto side = [&](std::uint32_t v) {
      return static_cast<std::uint32_t>(std::max(1.0, std::round(v * factor)));
    };
    *image = resize_triangle(*image, side(w), side(h));
  }
  auto jpeg = encode_jpeg(*image, 75);
  if (!jpeg) return fail("JPEGエンコード: " + jpeg.error());
  return "data:image/jpeg;base64," + base64::encode(*jpeg);
}

Result<ImageSize> clipboard_image_to(const std::string& path) {
  auto run = proc::run(
      {.argv = {"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, .timeout = std::chrono::seconds(10)});
  if (!run) return fail("xclip 起動失敗: " + run.error());
  // A failing xclip and one that prints nothing are both taken to mean that the clipboard holds no
  // PNG.
  if (!run->success() || run->out.empty()) return fail(kNoClipboardImage);
  if (auto saved = replace_file_private(path, run->out); !saved) return fail(kNoClipboardImage);
  // Reading the file back yields the size and shows that the bytes decode. By then `path` has
  // already been replaced, also when decoding fails.
  auto image = load_image(path);
  if (!image) return fail("保存画像の読込に失敗: " + image.error());
  return ImageSize{image->width, image->height};
}

Result<json::Value> capture_interactive() {
  std::vector<std::string> argv;
  if (const char* configured = std::getenv("KORVANE_CAPTURE_PROGRAM"); configured && *configured) {
    std::istringstream words(configured);
    // Splits at white space with no quoting, so an option containing a blank becomes two words.
    for (std::string w; words >> w;) argv.push_back(w);
  } else if (proc::which("maim")) {
    argv = {"maim", "-s"};
  } else {
    argv = {"import"};
  }
  // A setting of blanks alone yields no words; the empty entry keeps front() below valid.
  if (argv.empty()) argv = {""};
  const std::string program = argv.front();

  auto folder = private_folder();
  if (!folder) return fail(program + " 起動失敗: " + folder.error());
  const std::string target = join_folder(*folder, kCaptureFileName);
  std::error_code ec;
  // Removed first, so a cancelled selection does not leave the previous picture under the fixed
  // name.
  std::filesystem::remove(target, ec);  // a missing file is fine

  // The selection program writes into a fresh folder of its own; the result is moved to the
  // fixed name by a rename, so whatever stood there is replaced, not written through.
  std::string scratch = join_folder(*folder, ".capture-XXXXXX");
  if (!::mkdtemp(scratch.data())) return fail(program + " 起動失敗: " + fs::os_error(errno));
  const std::string scratch_file = scratch + "/capture.png";
  argv.push_back(scratch_file);
  auto run = proc::run({.argv = argv});
  const auto cleanup = [&] { std::filesystem::remove_all(scratch, ec); };
  if (!run) {
    cleanup();
    return fail(program + " 起動失敗: " + run.error());
  }
  // Looked up before any cleanup, which deletes the file along with its folder.
  const bool written = std::filesystem::exists(scratch_file, ec);
  if (!run->success()) {
    cleanup();
    // maim ends with a non-zero status when the selection is cancelled and says so.
    std::string err = run->err;
    // Lower case lets "Cancelled" match too. The cast to unsigned char is needed because tolower
    // is undefined for negative char values.
    for (char& ch : err) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!written && err.find("cancel") != std::string::npos) return fail("キャンセルされました");
    return fail("キャプチャに失敗しました(" + std::filesystem::path(program).filename().string() +
                "の画面収録権限を確認してください)");
  }
  // A program that reports success without writing a file is treated as a cancelled selection.
  if (!written) {
    cleanup();
    return fail("キャンセルされました");
  }
  ::chmod(scratch_file.c_str(), 0600);
  // Scratch and target lie in the same private folder, so the rename replaces the old name in one
  // step.
  if (::rename(scratch_file.c_str(), target.c_str()) != 0) {
    // Kept before cleanup, whose own system calls may overwrite errno.
    const int e = errno;
    cleanup();
    return fail("読込: " + fs::os_error(e));
  }
  cleanup();
  auto image = load_image(target);
  if (!image) return fail("読込: " + image.error());
  return json::Value{{"height", image->height}, {"path", target}, {"width", image->width}};
}

namespace {

constexpr const char* kPrivateFolderLead = "非公開フォルダの作成に失敗: ";

/// A folder that is ours and that nobody else may enter or change; a link is not taken for one.
bool is_private_folder(const char* path) {
  // lstat looks at a link itself, so a link fails the directory test. The mask 077 covers the
  // rights of group and others: 0700 passes, while 0750 leaves 050 and fails.
  struct stat st {};
  return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

/// The process's private folder; leaked, so that it can still be removed at exit.
struct PrivateFolder {
  std::mutex mutex;
  std::string path;  // guarded by mutex; empty until the first picture
  pid_t owner = 0;   // guarded by mutex; the process that made it
};

PrivateFolder& private_state() {
  static auto* state = new PrivateFolder;
  return *state;
}

// Runs through atexit, so on std::exit or a return from main but not on _exit or a fatal signal.
void remove_private_folder() {
  PrivateFolder& state = private_state();
  std::lock_guard lock(state.mutex);
  // A forked child that exits must not take its parent's pictures with it.
  if (state.path.empty() || state.owner != ::getpid()) return;
  std::error_code ec;
  std::filesystem::remove_all(state.path, ec);
}

}  // namespace

// The fallback to `tmp` is decided by the checks alone: if mkdtemp fails under a usable runtime
// folder, that error is returned.
Result<std::string> make_private_folder(const char* runtime_dir, const std::string& tmp) {
  // XDG_RUNTIME_DIR is the user's own by definition, but only a folder that proves it is used.
  const bool runtime_usable =
      runtime_dir && runtime_dir[0] == '/' && is_private_folder(runtime_dir) && ::access(runtime_dir, W_OK | X_OK) == 0;
  std::string folder = join_folder(runtime_usable ? std::string(runtime_dir) : tmp, "korvane-XXXXXX");
  // mkdtemp makes a new folder of an unguessable name with mode 0700, and never takes one that
  // another user made first.
  if (!::mkdtemp(folder.data())) return fail(kPrivateFolderLead + fs::os_error(errno));
  return folder;
}

Result<std::string> private_folder() {
  PrivateFolder& state = private_state();
  std::lock_guard lock(state.mutex);
  // Three things lead to a new folder: none made yet, a path inherited over fork from another pid,
  // or a folder that was deleted or opened to others.
  if (!state.path.empty() && state.owner == ::getpid() && is_private_folder(state.path.c_str())) return state.path;
  auto made = make_private_folder(std::getenv("XDG_RUNTIME_DIR"), temp_folder());
  if (!made) return made;
  static std::once_flag at_exit;
  // Registered once, however often the folder is replaced, because the handler reads the state
  // when it runs. A forked child inherits the registration together with the used flag.
  std::call_once(at_exit, [] { std::atexit(remove_private_folder); });
  state.path = *made;
  state.owner = ::getpid();
  return state.path;
}

std::string temp_folder() {
  std::string dir = text::lossy_utf8(fs::temp_dir().string());
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir;
}

// Both "/" and "" as `dir` give "/name", so the empty text temp_folder returns for the root still
// joins correctly.
std::string join_folder(const std::string& dir, const std::string& name) {
  std::string d = dir;
  while (!d.empty() && d.back() == '/') d.pop_back();
  return d + "/" + name;
}

}  // namespace korvane::desktop
