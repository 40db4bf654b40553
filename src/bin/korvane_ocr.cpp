// korvane-ocr: the OCR helper. Given one image path, prints
//   {"result": {"height": H, "lines": [{"conf", "h", "text", "w", "x", "y"}], "width": W}}
// with every box in physical pixels of the image, and ends with status 0; on failure it writes
// a message to standard error and ends with a non-zero status.
//
// Recognition is Tesseract's (Japanese and English unless KORVANE_OCR_LANGS names others).
// Screen text is small for it, so images are recognised at twice their size and the boxes are
// scaled back.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

bool is_wide(const std::string& s, std::size_t pos) {
  return static_cast<unsigned char>(s[pos]) >= 0xe0;  // the lead byte of a three- or four-byte character
}

std::size_t char_start(const std::string& s, std::size_t pos) {
  while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xc0) == 0x80) --pos;
  return pos;
}

// Tesseract puts a blank between the characters of Japanese words; a blank between two wide
// characters is dropped, blanks beside Latin text stay.
std::string tidy(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && !out.empty() && i + 1 < text.size()) {
      const std::size_t prev = char_start(out, out.size() - 1);
      if (is_wide(out, prev) && is_wide(text, i + 1)) continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

int fail(const std::string& message, int code) {
  std::fprintf(stderr, "korvane-ocr: %s\n", message.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Tesseract's OpenMP threads spin while they wait: on a busy machine one screen took minutes
  // instead of a second or two. The runtime reads its limit when it loads, before main, so the
  // helper starts itself once more with one thread unless the caller chose a limit.
  if (!std::getenv("OMP_THREAD_LIMIT") && !std::getenv("OMP_NUM_THREADS")) {
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    ::execv("/proc/self/exe", argv);  // on failure, go on with the threads as they are
  }
  if (argc != 2) return fail("usage: korvane-ocr IMAGE", 64);
  const std::string path = argv[1];
  setMsgSeverity(L_SEVERITY_NONE);  // our own message is the one the user sees
  PixPtr original(pixRead(path.c_str()));
  if (!original) return fail("cannot read image " + path, 1);
  const int width = pixGetWidth(original.get());
  const int height = pixGetHeight(original.get());

  const int factor = (width <= 4096 && height <= 4096) ? 2 : 1;
  PixPtr gray(pixConvertTo8(original.get(), 0));
  if (!gray) return fail("cannot convert image " + path, 1);
  PixPtr work(factor == 2 ? pixScaleGrayLI(gray.get(), 2.0f, 2.0f) : pixClone(gray.get()));
  if (!work) return fail("cannot scale image " + path, 1);

  const char* langs = std::getenv("KORVANE_OCR_LANGS");
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, langs && *langs ? langs : "jpn+eng") != 0) {
    return fail(std::string("cannot load the recognition data for ") + (langs && *langs ? langs : "jpn+eng"), 2);
  }
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetVariable("debug_file", "/dev/null");
  api.SetImage(work.get());
  if (api.Recognize(nullptr) != 0) return fail("recognition failed for " + path, 3);

  nlohmann::json lines = nlohmann::json::array();
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
      std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!raw) continue;
      const std::string text = tidy(raw.get());
      if (text.empty()) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
      lines.push_back({{"conf", it->Confidence(tesseract::RIL_TEXTLINE) / 100.0},
                       {"h", (bottom - top + factor - 1) / factor},
                       {"text", text},
                       {"w", (right - left + factor - 1) / factor},
                       {"x", left / factor},
                       {"y", top / factor}});
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api.End();
  const nlohmann::json out = {{"result", {{"height", height}, {"lines", lines}, {"width", width}}}};
  std::puts(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}
