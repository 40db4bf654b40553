#pragma once
// The interface's file access anywhere on the machine: folder listing and creation, bounded text
// reads, atomic text writes and files turned into data URLs. Paths are taken as the interface
// names them (relative ones against the working folder); none is confined to a root.
//
// Thread: the synchronous bodies are called on the main thread; `read_file_data_url_sync` and
// `read_pdf_pages` are meant for the blocking pool. None keeps state.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace korvane::commands {

/// Size limits in bytes; a size equal to the limit passes, one byte more is refused.
inline constexpr std::uint64_t kTextFileLimit = 4'194'304;
inline constexpr std::uint64_t kImageDataUrlLimit = 2'000'000;
inline constexpr std::uint64_t kAudioDataUrlLimit = 90'000'000;
inline constexpr std::uint64_t kOtherDataUrlLimit = 25'000'000;
/// Pages `read_pdf_pages` draws when the caller gives no count.
inline constexpr std::uint64_t kDefaultPdfPages = 60;

/// One row of a folder listing.
struct DirEntry {
  std::string name;     ///< lossy UTF-8
  bool is_dir = false;  ///< the entry itself; a symbolic link never counts as a folder
  std::string exact;    ///< the name's byte-exact form (text::exact_form) when it is not UTF-8, else empty
};

/// A file handed over as a data URL.
struct DroppedFile {
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::string data_url;
};

/// {"name", "is_dir"} in that order, then "exact" for a name that is not UTF-8.
nlohmann::ordered_json to_json(const DirEntry& entry);
/// {"name", "mime", "size", "data_url"} in that order.
nlohmann::ordered_json to_json(const DroppedFile& file);

/// Creates the folder and its missing parents; answers its canonical path.
Result<std::string> create_dir(const std::string& path);

/// Lists a folder: folders first, then names not starting with ".", then by lowercase name.
Result<std::vector<DirEntry>> read_dir(const std::string& path);

/// Reads a whole UTF-8 text file of at most 4 MiB.
Result<std::string> read_text_file(const std::string& path);
/// `read_text_file` of a file that may not be there yet: nullopt when nothing has that name (a
/// missing folder on the way included); every other failure as `read_text_file` reports it.
Result<std::optional<std::string>> read_text_file_if_present(const std::string& path);

/// What a file's stat says about it, enough to tell whether a text read since could have
/// changed. Size and modification time alone are not: `cp -p`, `touch -r` and backup restores
/// put the old time back, so the status-change time and the file's identity, which no writer
/// can set back, are compared too.
struct FileStat {
  std::uint64_t size = 0;
  std::string modified_ns;  ///< nanoseconds since the epoch, as decimal text (exact in any JSON reader)
  std::string changed_ns;   ///< the status-change time, the same way
  std::string file_id;      ///< "device:inode" in decimal
  /// Modified or changed less than `kRecentWindow` before the stat (or in the future): a write
  /// within the file system's time granularity after a read could leave the stat as it was, so
  /// such a file is read again whatever its stat says.
  bool recent = false;
};
inline constexpr std::chrono::seconds kRecentWindow{2};

/// {"size", "modified_ns", "changed_ns", "file_id", "recent"} in that order.
nlohmann::ordered_json to_json(const FileStat& stat);

/// The stat of a file (links followed); `now` is the clock the age is taken on.
Result<FileStat> stat_file(const std::string& path,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// Replaces a file's content in one step (fs::replace_user_file: a symbolic link is kept and the
/// file it leads to replaced, the permissions stay, forced to disk). The parent folder is never
/// created.
Result<void> write_text_file(const std::string& path, const std::string& contents);

/// An image file (at most 2,000,000 bytes) as a data URL; the MIME type comes from the extension.
Result<std::string> read_image_data_url(const std::string& path);

/// An image, PDF or audio file as a data URL with its name, type and size.
Result<DroppedFile> read_file_data_url_sync(const std::string& path);

/// The first pages of a PDF as PNG data URLs; `max_pages` absent means 60.
Result<std::vector<std::string>> read_pdf_pages(const std::string& path, std::optional<std::uint64_t> max_pages);

}  // namespace korvane::commands
