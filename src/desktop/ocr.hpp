#pragma once
// Text recognition through the outside helper korvane-ocr: one process per request, given an
// image path, answering one JSON object. Synchronous and blocking; any thread.
#include <string>

#include "base/json/json.hpp"
#include "base/result.hpp"

namespace korvane::desktop {

/// The helper to start: KORVANE_OCR_BIN when set, else "korvane-ocr" beside the running
/// executable when anything exists there, else the copy built with this program.
std::string ocr_helper();

/// Runs the helper on the image and answers the value of the first member (in key order) of
/// the object it prints: the {width, height, lines: [{text, conf, x, y, w, h}]} record.
/// Errors: "korvane-ocr 起動失敗 ({helper}): {e}", "korvane-ocr 異常終了: {stderr}",
/// "OCR出力のJSON解析失敗: {e}", "OCR出力が空".
Result<json::Value> ocr(const std::string& image);

/// Captures the primary monitor to "{dir}/korvane_screen_ocr.png" and recognises it; an object
/// result gets "image" (the path) and "scale" (the screenshot's) added.
Result<json::Value> screen_ocr(const std::string& dir);

}  // namespace korvane::desktop
