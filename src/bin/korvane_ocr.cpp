// korvane-ocr: the OCR helper. Given one image path, prints
//   {"result": {"height": H, "lines": [{"conf", "h", "text", "w", "x", "y"}], "width": W}}
// with every box in physical pixels of the image, and ends with status 0; on failure it writes
// a message to standard error and ends with a non-zero status.
//
// Recognition is Tesseract's (Japanese and English unless KORVANE_OCR_LANGS names others).
// A screen is not a page: read whole, Tesseract's layout analysis takes a small window on a dark
// desktop for a picture and skips its labels. So the image is cut into the regions that hold
// something (windows, panels, blocks of text, found where the picture is not flat), and each is
// read on its own with the sparse-text layout, which keeps every label however the region is laid
// out. Small regions are read at twice their size, where Tesseract reads screen-sized type more
// surely; the boxes are brought back to the image's pixels.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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

// Cells of 8 x 8 pixels whose grey values spread by 24 or more hold something; the rest are flat.
constexpr int kCell = 8, kSpread = 24;

bool busy_cell(const l_uint32* data, int wpl, int w, int h, int cx, int cy) {
  int lo = 255, hi = 0;
  for (int y = cy * kCell; y < std::min(h, (cy + 1) * kCell); ++y) {
    const l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
    for (int x = cx * kCell; x < std::min(w, (cx + 1) * kCell); ++x) {
      const int v = GET_DATA_BYTE(line, x);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  return hi - lo >= kSpread;
}

// A region's flat cells take the median grey of its busy ones: the dark desktop around a small
// light window (or the other way round) would otherwise make Tesseract skip the window's text.
void quieten_flat_cells(Pix* clip) {
  const int w = pixGetWidth(clip), h = pixGetHeight(clip);
  const int cw = (w + kCell - 1) / kCell, ch = (h + kCell - 1) / kCell;
  l_uint32* data = pixGetData(clip);
  const int wpl = pixGetWpl(clip);
  std::vector<std::uint8_t> busy(static_cast<std::size_t>(cw) * ch);
  std::uint64_t histogram[256] = {};
  std::uint64_t counted = 0;
  for (int cy = 0; cy < ch; ++cy) {
    for (int cx = 0; cx < cw; ++cx) {
      const bool b = busy_cell(data, wpl, w, h, cx, cy);
      busy[static_cast<std::size_t>(cy) * cw + cx] = b;
      if (!b) continue;
      for (int y = cy * kCell; y < std::min(h, (cy + 1) * kCell); ++y)
        for (int x = cx * kCell; x < std::min(w, (cx + 1) * kCell); ++x, ++counted)
          ++histogram[GET_DATA_BYTE(data + static_cast<std::size_t>(y) * wpl, x)];
    }
  }
  if (counted == 0) return;
  int median = 0;
  for (std::uint64_t seen = 0; median < 255 && (seen += histogram[median]) * 2 < counted;) ++median;
  for (int cy = 0; cy < ch; ++cy)
    for (int cx = 0; cx < cw; ++cx)
      if (!busy[static_cast<std::size_t>(cy) * cw + cx])
        for (int y = cy * kCell; y < std::min(h, (cy + 1) * kCell); ++y)
          for (int x = cx * kCell; x < std::min(w, (cx + 1) * kCell); ++x)
            SET_DATA_BYTE(data + static_cast<std::size_t>(y) * wpl, x, median);
}

struct Region {
  int x0, y0, x1, y1;  // pixels, x1 and y1 excluded
};

// The parts of the picture that hold something: its busy cells, grown by two cells across and
// one down so that the letters and lines of one text join, gathered into connected groups, each
// group's box with a margin of 16 pixels (a multiple of the cell, so that a region's cells are
// the picture's), and overlapping boxes merged.
std::vector<Region> regions_of(Pix* gray) {
  constexpr int kMargin = 2 * kCell;
  const int w = pixGetWidth(gray), h = pixGetHeight(gray);
  const int cw = (w + kCell - 1) / kCell, ch = (h + kCell - 1) / kCell;
  const l_uint32* data = pixGetData(gray);
  const int wpl = pixGetWpl(gray);
  std::vector<std::uint8_t> busy(static_cast<std::size_t>(cw) * ch, 0);
  for (int cy = 0; cy < ch; ++cy)
    for (int cx = 0; cx < cw; ++cx) busy[static_cast<std::size_t>(cy) * cw + cx] = busy_cell(data, wpl, w, h, cx, cy);
  std::vector<std::uint8_t> grown(busy.size(), 0);
  for (int cy = 0; cy < ch; ++cy)
    for (int cx = 0; cx < cw; ++cx)
      if (busy[static_cast<std::size_t>(cy) * cw + cx])
        for (int y = std::max(0, cy - 1); y <= std::min(ch - 1, cy + 1); ++y)
          for (int x = std::max(0, cx - 2); x <= std::min(cw - 1, cx + 2); ++x) grown[static_cast<std::size_t>(y) * cw + x] = 1;
  std::vector<Region> out;
  std::vector<int> stack;
  for (int start = 0; start < cw * ch; ++start) {
    if (!grown[start]) continue;
    Region r{cw, ch, 0, 0};
    grown[start] = 0;
    stack.assign(1, start);
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int cx = at % cw, cy = at / cw;
      r = {std::min(r.x0, cx), std::min(r.y0, cy), std::max(r.x1, cx + 1), std::max(r.y1, cy + 1)};
      for (const int next : {cx > 0 ? at - 1 : -1, cx + 1 < cw ? at + 1 : -1, cy > 0 ? at - cw : -1, cy + 1 < ch ? at + cw : -1}) {
        if (next >= 0 && grown[next]) {
          grown[next] = 0;
          stack.push_back(next);
        }
      }
    }
    out.push_back({std::max(0, r.x0 * kCell - kMargin), std::max(0, r.y0 * kCell - kMargin),
                   std::min(w, r.x1 * kCell + kMargin), std::min(h, r.y1 * kCell + kMargin)});
  }
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < out.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < out.size() && !merged; ++j) {
        const Region &a = out[i], &b = out[j];
        if (a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) {
          out[i] = {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
          out.erase(out.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const Region& a, const Region& b) { return std::pair{a.y0, a.x0} < std::pair{b.y0, b.x0}; });
  return out;
}

// Reads one region and appends its lines, boxes in pixels of the whole image.
bool read_region(tesseract::TessBaseAPI& api, Pix* gray, const Region& r, nlohmann::json& lines) {
  const int rw = r.x1 - r.x0, rh = r.y1 - r.y0;
  // A label or a button's region (up to about 320 x 200) is small; a window of text is read as
  // it is, which reads it as well and in a quarter of the time.
  const int factor = static_cast<long long>(rw) * rh <= 65'536 ? 2 : 1;
  BOX* box = boxCreate(r.x0, r.y0, rw, rh);
  PixPtr clip(pixClipRectangle(gray, box, nullptr));
  boxDestroy(&box);
  if (!clip) return false;
  quieten_flat_cells(clip.get());
  PixPtr work(factor == 2 ? pixScaleGrayLI(clip.get(), 2.0f, 2.0f) : pixClone(clip.get()));
  if (!work) return false;
  api.SetImage(work.get());
  if (api.Recognize(nullptr) != 0) return false;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return true;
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
                     {"x", r.x0 + left / factor},
                     {"y", r.y0 + top / factor}});
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return true;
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

  PixPtr gray(pixConvertTo8(original.get(), 0));
  if (!gray) return fail("cannot convert image " + path, 1);

  const char* langs = std::getenv("KORVANE_OCR_LANGS");
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, langs && *langs ? langs : "jpn+eng") != 0) {
    return fail(std::string("cannot load the recognition data for ") + (langs && *langs ? langs : "jpn+eng"), 2);
  }
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetVariable("debug_file", "/dev/null");

  nlohmann::json lines = nlohmann::json::array();
  for (const Region& r : regions_of(gray.get())) {
    if (!read_region(api, gray.get(), r, lines)) return fail("recognition failed for " + path, 3);
  }
  api.End();
  const nlohmann::json out = {{"result", {{"height", height}, {"lines", lines}, {"width", width}}}};
  std::puts(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}
