// korvane-ocr: the OCR helper. Given one image path, prints
//   {"result": {"height": H, "lines": [{"conf", "h", "text", "w", "x", "y"}], "width": W}}
// with every box in physical pixels of the image, and ends with status 0; on failure it writes
// a message to standard error and ends with a non-zero status.
//
// Recognition is Tesseract's (Japanese and English unless KORVANE_OCR_LANGS names others).
// A screen is not a page: read whole, Tesseract's layout analysis takes a small window on a dark
// desktop for a picture and skips its labels, and reads a striped or photographic desktop as
// letters. So the picture's surfaces are found first (the flat backgrounds of windows, panels and
// a plain desktop); the blocks of text on each are cut out with the surfaces inside it painted
// over, brought to dark type on white at the size Tesseract reads best, and read together with
// the sparse-text layout, which keeps every label however a window is laid out. A desktop's
// pattern, having no surface, is not read. The boxes are brought back to the image's pixels.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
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

struct Region {
  int x0, y0, x1, y1;  // pixels, x1 and y1 excluded
  long long area() const { return static_cast<long long>(x1 - x0) * (y1 - y0); }
  bool overlaps(const Region& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool holds(const Region& o) const { return x0 <= o.x0 && y0 <= o.y0 && o.x1 <= x1 && o.y1 <= y1; }
  Region grown(int by, int w, int h) const {
    return {std::max(0, x0 - by), std::max(0, y0 - by), std::min(w, x1 + by), std::min(h, y1 + by)};
  }
};

// The picture's cells of cell x cell pixels: the spread of their grey values, whether that makes
// them busy, and their mean grey.
struct Cells {
  int cw = 0, ch = 0;
  std::vector<std::uint8_t> spread, busy, mean;

  Cells(Pix* gray, const Region& r, int cell)
      : cw((r.x1 - r.x0 + cell - 1) / cell), ch((r.y1 - r.y0 + cell - 1) / cell) {
    spread.resize(static_cast<std::size_t>(cw) * ch);
    busy.resize(spread.size());
    mean.resize(spread.size());
    const l_uint32* data = pixGetData(gray);
    const int wpl = pixGetWpl(gray);
    for (int cy = 0; cy < ch; ++cy) {
      for (int cx = 0; cx < cw; ++cx) {
        int lo = 255, hi = 0, sum = 0, n = 0;
        for (int y = r.y0 + cy * cell; y < std::min(r.y1, r.y0 + (cy + 1) * cell); ++y) {
          const l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
          for (int x = r.x0 + cx * cell; x < std::min(r.x1, r.x0 + (cx + 1) * cell); ++x, ++n) {
            const int v = GET_DATA_BYTE(line, x);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
          }
        }
        spread[at(cx, cy)] = static_cast<std::uint8_t>(hi - lo);
        busy[at(cx, cy)] = hi - lo >= kSpread;
        mean[at(cx, cy)] = static_cast<std::uint8_t>(n ? sum / n : 0);
      }
    }
  }
  std::size_t at(int cx, int cy) const { return static_cast<std::size_t>(cy) * cw + cx; }
};

// A surface is a window's, a panel's or a plain desktop's background: a large connected stretch of
// flat cells of one tone. Text stands on a surface; a patterned or photographic desktop has none,
// and its busy cells are not read, as Tesseract would read its stripes and grain as letters.
struct Surface {
  Region box;
  int tone;
};

// Flat cells of 4 x 4 pixels (finer than the text's cells: the background above and below a line
// in a thin window is only a few pixels tall) joined when their means differ by 6 or less (a
// gradient stays one surface); groups of at least 96 cells that fill 40% of their box (a large
// glyph's strokes are not a surface); and groups of one tone merged when their boxes overlap or
// come within 48 pixels with a cell of their very tone between them (of one grey, as a window's
// background is): a text line across a window cuts its background in two and shows it between
// its words, while the pattern or the grain of a desktop between two windows shows none.
std::vector<Surface> surfaces_of(Pix* gray) {
  constexpr int kFine = 4;
  const int w = pixGetWidth(gray), h = pixGetHeight(gray);
  const Cells cells(gray, {0, 0, w, h}, kFine);
  std::vector<std::uint8_t> seen(cells.busy.size(), 0);
  std::vector<Surface> out;
  std::vector<int> stack;
  for (int start = 0; start < cells.cw * cells.ch; ++start) {
    if (seen[start] || cells.busy[start]) continue;
    Region r{cells.cw, cells.ch, 0, 0};
    long long count = 0, sum = 0;
    seen[start] = 1;
    stack.assign(1, start);
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int cx = at % cells.cw, cy = at / cells.cw;
      r = {std::min(r.x0, cx), std::min(r.y0, cy), std::max(r.x1, cx + 1), std::max(r.y1, cy + 1)};
      ++count;
      sum += cells.mean[at];
      for (const int next : {cx > 0 ? at - 1 : -1, cx + 1 < cells.cw ? at + 1 : -1, cy > 0 ? at - cells.cw : -1,
                             cy + 1 < cells.ch ? at + cells.cw : -1}) {
        if (next >= 0 && !seen[next] && !cells.busy[next] && std::abs(cells.mean[next] - cells.mean[at]) <= 6) {
          seen[next] = 1;
          stack.push_back(next);
        }
      }
    }
    if (count < 96 || count * 5 < r.area() * 2) continue;
    out.push_back({{r.x0 * kFine, r.y0 * kFine, std::min(w, r.x1 * kFine), std::min(h, r.y1 * kFine)},
                   static_cast<int>(sum / count)});
  }
  const auto bridged = [&](const Region& a, const Region& b, int tone) {
    // Along each axis the stretch the two boxes share, or the one between them.
    const auto span = [](int a0, int a1, int b0, int b1) {
      return std::max(a0, b0) < std::min(a1, b1) ? std::pair{std::max(a0, b0), std::min(a1, b1)}
                                                 : std::pair{std::min(a1, b1), std::max(a0, b0)};
    };
    const auto [gx0, gx1] = span(a.x0, a.x1, b.x0, b.x1);
    const auto [gy0, gy1] = span(a.y0, a.y1, b.y0, b.y1);
    if (!a.grown(48, w, h).overlaps(b)) return false;
    for (int cy = gy0 / kFine; cy < (gy1 + kFine - 1) / kFine; ++cy)
      for (int cx = gx0 / kFine; cx < (gx1 + kFine - 1) / kFine; ++cx)
        if (cells.spread[cells.at(cx, cy)] <= 4 && std::abs(cells.mean[cells.at(cx, cy)] - tone) <= 4) return true;
    return false;
  };
  // Once a surface has grown, the ones after it are looked at again; a dialog of many buttons
  // has hundreds of surfaces, so the earlier ones are not.
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t j = i + 1; j < out.size();) {
      Surface &a = out[i], &b = out[j];
      if (std::abs(a.tone - b.tone) <= 8 && (a.box.overlaps(b.box) || bridged(a.box, b.box, a.tone))) {
        a.box = {std::min(a.box.x0, b.box.x0), std::min(a.box.y0, b.box.y0), std::max(a.box.x1, b.box.x1),
                 std::max(a.box.y1, b.box.y1)};
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(j));
        j = i + 1;
      } else {
        ++j;
      }
    }
  }
  return out;
}

void fill(Pix* pix, const Region& r, int tone) {
  l_uint32* data = pixGetData(pix);
  const int wpl = pixGetWpl(pix);
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x) SET_DATA_BYTE(data + static_cast<std::size_t>(y) * wpl, x, tone);
}

// The parts of a surface's picture that hold something: its busy cells, grown by two cells across
// and one down so that the letters and lines of one text join, gathered into connected groups,
// each group's box with a margin of 16 pixels, and overlapping boxes merged.
std::vector<Region> regions_of(Pix* clip) {
  constexpr int kMargin = 2 * kCell;
  const int w = pixGetWidth(clip), h = pixGetHeight(clip);
  const Cells cells(clip, {0, 0, w, h}, kCell);
  const int cw = cells.cw, ch = cells.ch;
  std::vector<std::uint8_t> grown(cells.busy.size(), 0);
  for (int cy = 0; cy < ch; ++cy)
    for (int cx = 0; cx < cw; ++cx)
      if (cells.busy[cells.at(cx, cy)])
        for (int y = std::max(0, cy - 1); y <= std::min(ch - 1, cy + 1); ++y)
          for (int x = std::max(0, cx - 2); x <= std::min(cw - 1, cx + 2); ++x) grown[cells.at(x, y)] = 1;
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
      for (const int next :
           {cx > 0 ? at - 1 : -1, cx + 1 < cw ? at + 1 : -1, cy > 0 ? at - cw : -1, cy + 1 < ch ? at + cw : -1}) {
        if (next >= 0 && grown[next]) {
          grown[next] = 0;
          stack.push_back(next);
        }
      }
    }
    out.push_back(Region{r.x0 * kCell, r.y0 * kCell, r.x1 * kCell, r.y1 * kCell}.grown(kMargin, w, h));
  }
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < out.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < out.size() && !merged; ++j) {
        const Region &a = out[i], &b = out[j];
        if (a.overlaps(b)) {
          out[i] = {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
          out.erase(out.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
        }
      }
    }
  }
  return out;
}

// The type of a part of a surface, from its marks in ink (grey 48 or more away from the surface's
// tone): their median height, about a letter's (a rule or a frame around the text is one mark among
// many, so it does not count for more than a letter), and whether it shows glyphs of Japanese or
// Chinese: a mark as tall as the tallest tenth and about as wide as it is tall (Latin letters of
// that height, as l, d or I, are narrow).
struct Type {
  int mark = 0;
  bool glyphs = false;
};

Type type_of(Pix* clip, int tone) {
  const int w = pixGetWidth(clip), h = pixGetHeight(clip);
  PixPtr ink(pixCreate(w, h, 1));
  if (!ink) return {};
  const l_uint32* data = pixGetData(clip);
  const int wpl = pixGetWpl(clip);
  l_uint32* bits = pixGetData(ink.get());
  const int bwpl = pixGetWpl(ink.get());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (std::abs(static_cast<int>(GET_DATA_BYTE(data + static_cast<std::size_t>(y) * wpl, x)) - tone) >= 48)
        SET_DATA_BIT(bits + static_cast<std::size_t>(y) * bwpl, x);
  BOXA* boxes = pixConnCompBB(ink.get(), 8);
  if (!boxes) return {};
  std::vector<std::pair<int, int>> marks;  // height, width
  for (int i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 bx = 0, by = 0, bw = 0, bh = 0;
    if (boxaGetBoxGeometry(boxes, i, &bx, &by, &bw, &bh) == 0 && bh >= 3) marks.push_back({bh, bw});
  }
  boxaDestroy(&boxes);
  if (marks.empty()) return {};
  std::sort(marks.begin(), marks.end());
  Type type{marks[marks.size() / 2].first, false};
  const int tall = marks[marks.size() * 9 / 10].first;
  for (const auto& [mh, mw] : marks) type.glyphs = type.glyphs || (mh >= tall && mw * 4 >= mh * 3);
  return type;
}

struct Line {
  std::string text;
  float conf;
  Region box;
};

// A part of a surface ready to read: dark type on white at the size Tesseract reads best, and
// where it stands in the image.
struct Piece {
  PixPtr pix;
  int x0, y0, up, down;
};

// Tesseract reads type best when its letters are 12 to 45 pixels tall: screen type up to about
// 16 pixels is read at twice its size, a title of more than about 65 at half (a 100-pixel 開く
// read at its own size came out as F<), the rest as it is. Latin type from about 13 pixels (its
// letters 7 or more tall) is read at its own size: Tesseract's own scaling reads it nearly as well,
// and at twice the size its lines take half again as long to recognize; a Japanese glyph that
// small loses its strokes (閉じる came out as FAL).
// Light type (on a dark surface, or on a mid-grey button) is turned dark, and the grey between
// the surface's tone and the darkest ink is stretched to white and black: the pieces of many
// surfaces are then read together in one image, which one threshold suits, and Tesseract need not
// try each line both ways.
std::optional<Piece> prepare(Pix* clip, int x0, int y0, int tone) {
  const int w = pixGetWidth(clip), h = pixGetHeight(clip);
  const Type type = type_of(clip, tone);
  const int up = type.mark <= 12 && (type.glyphs || type.mark < 7) ? 2 : 1, down = type.mark > 45 ? 2 : 1;
  PixPtr work(up == 2 ? pixScaleGrayLI(clip, 2.0f, 2.0f) : down == 2 ? pixScaleAreaMap2(clip) : pixCopy(nullptr, clip));
  if (!work) return std::nullopt;
  long long darker = 0, lighter = 0;
  const l_uint32* data = pixGetData(clip);
  const int wpl = pixGetWpl(clip);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int v = GET_DATA_BYTE(data + static_cast<std::size_t>(y) * wpl, x);
      darker += v <= tone - 48;
      lighter += v >= tone + 48;
    }
  }
  const bool light_type = lighter > darker;
  const int paper = light_type ? 255 - tone : tone;
  if (light_type && !pixInvert(work.get(), work.get())) return std::nullopt;
  l_uint32* out = pixGetData(work.get());
  const int owpl = pixGetWpl(work.get()), ow = pixGetWidth(work.get()), oh = pixGetHeight(work.get());
  int ink = paper;
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x)
      ink = std::min(ink, static_cast<int>(GET_DATA_BYTE(out + static_cast<std::size_t>(y) * owpl, x)));
  if (paper - ink >= 48) {
    for (int y = 0; y < oh; ++y) {
      l_uint32* line = out + static_cast<std::size_t>(y) * owpl;
      for (int x = 0; x < ow; ++x) {
        const int v = GET_DATA_BYTE(line, x);
        SET_DATA_BYTE(line, x, std::clamp((v - ink) * 255 / (paper - ink), 0, 255));
      }
    }
  }
  return Piece{std::move(work), x0, y0, up, down};
}

// Appends the lines Tesseract reads in the image, each handed to place(top, left, right, bottom).
template <typename Place>
bool recognize(tesseract::TessBaseAPI& api, Pix* pix, Place place) {
  api.SetImage(pix);
  if (api.Recognize(nullptr) != 0) return false;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return true;
  do {
    if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
    std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!raw) continue;
    std::string text = tidy(raw.get());
    if (text.empty()) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
    place(std::move(text), it->Confidence(tesseract::RIL_TEXTLINE), left, top, right, bottom);
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return true;
}

// Reads the pieces stacked on sheets of white paper, 32 pixels apart: a recognition has a cost of
// its own, and one for a dialog of 48 buttons instead of 48 takes a fifth less time.
bool read_pieces(tesseract::TessBaseAPI& api, std::vector<Piece>& pieces, std::vector<Line>& lines) {
  constexpr int kGap = 32, kTallest = 4000;
  for (std::size_t first = 0; first < pieces.size();) {
    int width = 0, height = kGap;
    std::size_t last = first;
    for (; last < pieces.size(); ++last) {
      const int ph = pixGetHeight(pieces[last].pix.get());
      if (last > first && height + ph + kGap > kTallest) break;
      width = std::max(width, pixGetWidth(pieces[last].pix.get()));
      height += ph + kGap;
    }
    PixPtr sheet(pixCreate(width + 2 * kGap, height, 8));
    if (!sheet || pixSetAll(sheet.get()) != 0) return false;
    std::vector<int> tops;
    for (std::size_t i = first, y = kGap; i < last; ++i) {
      Pix* p = pieces[i].pix.get();
      tops.push_back(static_cast<int>(y));
      if (pixRasterop(sheet.get(), kGap, static_cast<int>(y), pixGetWidth(p), pixGetHeight(p), PIX_SRC, p, 0, 0) != 0)
        return false;
      y += pixGetHeight(p) + kGap;
    }
    const bool ok =
        recognize(api, sheet.get(), [&](std::string text, float conf, int left, int top, int right, int bottom) {
          const int middle = (top + bottom) / 2;
          const std::size_t i =
              static_cast<std::size_t>(std::upper_bound(tops.begin(), tops.end(), middle) - tops.begin());
          if (i == 0) return;
          const Piece& piece = pieces[first + i - 1];
          const int x = piece.x0, y = piece.y0, up = piece.up, down = piece.down, dy = tops[i - 1];
          const auto back = [&](int v, int round) { return (v * down + round * (up - 1)) / up; };
          lines.push_back({std::move(text),
                           conf,
                           {x + back(std::max(0, left - kGap), 0), y + back(std::max(0, top - dy), 0),
                            x + back(std::max(0, right - kGap), 1), y + back(std::max(0, bottom - dy), 1)}});
        });
    if (!ok) return false;
    first = last;
  }
  return true;
}

// Reads every surface: its own picture, with the surfaces that lie inside it (windows on a
// desktop, panels in a window) painted over in its tone so that each text is read once, beside
// what stands on it alone. A picture without any surface (a photograph, a pattern) is read whole,
// as it is.
bool read_picture(tesseract::TessBaseAPI& api, Pix* gray, std::vector<Line>& lines) {
  const int w = pixGetWidth(gray), h = pixGetHeight(gray);
  const std::vector<Surface> surfaces = surfaces_of(gray);
  if (surfaces.empty()) {
    return recognize(api, gray, [&](std::string text, float conf, int left, int top, int right, int bottom) {
      lines.push_back({std::move(text), conf, {left, top, right, bottom}});
    });
  }
  api.SetVariable("tessedit_do_invert", "0");
  std::vector<Piece> pieces;
  for (const Surface& s : surfaces) {
    BOX* box = boxCreate(s.box.x0, s.box.y0, s.box.x1 - s.box.x0, s.box.y1 - s.box.y0);
    PixPtr clip(pixClipRectangle(gray, box, nullptr));
    boxDestroy(&box);
    if (!clip) return false;
    for (const Surface& inner : surfaces) {
      const Region edge = inner.box.grown(kCell, w, h);
      if (&inner == &s || inner.box.area() >= s.box.area() || !s.box.grown(kCell, w, h).holds(inner.box)) continue;
      fill(clip.get(),
           {std::max(0, edge.x0 - s.box.x0), std::max(0, edge.y0 - s.box.y0), std::min(s.box.x1, edge.x1) - s.box.x0,
            std::min(s.box.y1, edge.y1) - s.box.y0},
           s.tone);
    }
    for (const Region& r : regions_of(clip.get())) {
      BOX* part = boxCreate(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
      PixPtr region(pixClipRectangle(clip.get(), part, nullptr));
      boxDestroy(&part);
      if (!region) return false;
      auto piece = prepare(region.get(), s.box.x0 + r.x0, s.box.y0 + r.y0, s.tone);
      if (!piece) return false;
      pieces.push_back(std::move(*piece));
    }
  }
  return read_pieces(api, pieces, lines);
}

// A text read twice (where two surfaces overlap) keeps its surer reading.
std::vector<Line> without_repeats(std::vector<Line> lines) {
  std::vector<Line> out;
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.conf > b.conf; });
  for (Line& l : lines) {
    const bool repeat = std::any_of(out.begin(), out.end(), [&](const Line& o) {
      const long long iw = std::min(l.box.x1, o.box.x1) - std::max(l.box.x0, o.box.x0);
      const long long ih = std::min(l.box.y1, o.box.y1) - std::max(l.box.y0, o.box.y0);
      return iw > 0 && ih > 0 && iw * ih * 2 > std::min(l.box.area(), o.box.area());
    });
    if (!repeat) out.push_back(std::move(l));
  }
  std::stable_sort(out.begin(), out.end(), [](const Line& a, const Line& b) {
    return std::pair{a.box.y0, a.box.x0} < std::pair{b.box.y0, b.box.x0};
  });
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

  PixPtr gray(pixConvertTo8(original.get(), 0));
  if (!gray) return fail("cannot convert image " + path, 1);

  const char* langs = std::getenv("KORVANE_OCR_LANGS");
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, langs && *langs ? langs : "jpn+eng") != 0) {
    return fail(std::string("cannot load the recognition data for ") + (langs && *langs ? langs : "jpn+eng"), 2);
  }
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetVariable("debug_file", "/dev/null");

  std::vector<Line> read;
  if (!read_picture(api, gray.get(), read)) return fail("recognition failed for " + path, 3);
  nlohmann::json lines = nlohmann::json::array();
  for (const Line& l : without_repeats(std::move(read))) {
    lines.push_back({{"conf", l.conf / 100.0},
                     {"h", l.box.y1 - l.box.y0},
                     {"text", l.text},
                     {"w", l.box.x1 - l.box.x0},
                     {"x", l.box.x0},
                     {"y", l.box.y0}});
  }
  api.End();
  const nlohmann::json out = {{"result", {{"height", height}, {"lines", lines}, {"width", width}}}};
  std::puts(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}
