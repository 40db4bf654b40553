/*
 * Turns an image, or a fresh capture of the screen, into recognised text by running an outside
 * helper and parsing the JSON it prints. screen_ocr takes the screenshot first and passes its path
 * to ocr, which looks up the helper anew on each call. A failure at one stage ends the chain, and
 * its error goes back to the caller.
 */
#include "desktop/ocr.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/proc.hpp"
#include "base/text.hpp"
#include "desktop/capture.hpp"

#ifndef KORVANE_OCR_DEFAULT
#define KORVANE_OCR_DEFAULT "helpers/korvane-ocr"
#endif

namespace korvane::desktop {

std::string ocr_helper() {
  // A value that is not valid UTF-8 is ignored, and the search goes on beside the executable.
  if (const char* bin = std::getenv("KORVANE_OCR_BIN"); bin && text::is_valid_utf8(bin)) return bin;
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && self.has_parent_path()) {
    const std::filesystem::path beside = self.parent_path() / "korvane-ocr";
    // Any entry counts, a dangling link or a folder included: starting it then reports why.
    if (std::filesystem::symlink_status(beside, ec).type() != std::filesystem::file_type::not_found && !ec) {
      return beside.string();
    }
  }
  return KORVANE_OCR_DEFAULT;
}

Result<json::Value> ocr(const std::string& image) {
  const std::string helper = ocr_helper();
  auto run = proc::run({.argv = {helper, image}});
  if (!run) return fail("korvane-ocr 起動失敗 (" + helper + "): " + run.error());
  if (!run->success()) return fail("korvane-ocr 異常終了: " + text::lossy_utf8(run->err));
  auto value = json::parse(run->out);
  if (!value) return fail("OCR出力のJSON解析失敗: " + value.error());
  // Object keys are held in byte order, so the first member is the one whose key sorts first.
  if (!value->is_object() || value->empty()) return fail("OCR出力が空");
  return value->begin().value();
}

Result<json::Value> screen_ocr(const std::string& dir) {
  const std::string path = join_folder(dir, "korvane_screen_ocr.png");
  auto shot = screenshot(path);
  if (!shot) return fail(shot.error());
  // A screenshot record without a scale counts as 1.0.
  const json::Value scale = shot->contains("scale") ? (*shot)["scale"] : json::Value(1.0);
  auto result = ocr(path);
  if (!result) return fail(result.error());
  // A result that is not an object has no place for the extra members and is returned unchanged.
  if (result->is_object()) {
    (*result)["image"] = path;
    (*result)["scale"] = scale;
  }
  return result;
}

}  // namespace korvane::desktop
