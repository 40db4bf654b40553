/*
 * Renders small PDFs made in memory and checks the resulting pictures down to single pixels: size,
 * placement, background, page order, page limit and refusals. The fixture gives every test a
 * temporary folder of its own, and its file() puts the PDF bytes there and hands the path to
 * pdf_render::render. What comes back is a list of data URLs, which decode() turns into a Picture
 * whose pixels can be asked for by position. A test asserts that rendering succeeded before it
 * touches the list, because the list exists only on success.
 */
#include "desktop/pdf_render.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/base64.hpp"
#include "desktop/test_pdf.hpp"

namespace korvane::desktop {
namespace {

namespace stdfs = std::filesystem;
using korvane::testing::make_pdf;
using korvane::testing::PdfPage;

// Rows run from the top down without padding, four bytes to a pixel, so y = 0 is the top edge
// although PDF coordinates count up from the bottom. at() does not check its arguments: x must be
// below width and y below height.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::array<std::uint8_t, 4> at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

// Decodes one data URL back into pixels; the picture must be an 8-bit RGBA PNG.
Picture decode(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  const auto png = base64::decode(std::string_view(url).substr(prefix.size()));
  EXPECT_TRUE(png.has_value());
  // EXPECT_TRUE records the failure but lets the function go on, so this return keeps the lines
  // below from reading through an empty result.
  if (!png) return {};
  // IHDR: bit depth 8, colour type 6 (RGBA).
  EXPECT_EQ(static_cast<unsigned char>((*png)[24]), 8);
  // The colour type is byte 25: 8 bytes of signature, 4 of length, 4 of chunk type, 4 of width, 4
  // of height and 1 of bit depth come before it. It is read from the raw file because libpng
  // converts to RGBA below and would hide another stored format.
  EXPECT_EQ(static_cast<unsigned char>((*png)[25]), 6);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
  image.format = PNG_FORMAT_RGBA;
  // The order matters: beginning the read fills in width and height, and PNG_IMAGE_SIZE depends on
  // the format set just before.
  Picture out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means tightly packed rows, which is the layout that Picture::at counts on.
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr));
  return out;
}

class PdfRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string and holds the real folder name afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-pdf-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    // The stream is a temporary that is destroyed at the end of this statement, so the bytes are
    // flushed and the file is closed before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  stdfs::path dir_;
};

TEST_F(PdfRender, PagesAreDrawnAtTwicePointSizeUnlessASideWouldPass4000) {
  struct Row {
    const char* name;
    PdfPage page;
    std::uint32_t width, height;
  };
  // The sizes follow from the scale: 612 x 2 = 1224. A 4000-point side would give 8000 pixels, so
  // the scale falls to 1. A 10000-point side would need 0.4, which is raised to 0.5 and gives 5000
  // pixels. The crop box of 0.25 points counts as 1 point and gives 2 pixels.
  const Row rows[] = {
      {"US Letter", {612, 792}, 1224, 1584},
      {"exactly 4000 at scale 2", {2000, 2000}, 4000, 4000},
      {"longer side brought to 4000", {4000, 2000}, 4000, 2000},
      {"never below half a pixel per point", {10000, 100}, 5000, 50},
      {"tiny crop box raised to one point", {200, 200, std::array<double, 4>{0, 0, 0.25, 0.25}}, 2, 2},
      {"crop box decides, not media box", {300, 300, std::array<double, 4>{10, 10, 110, 60}}, 200, 100},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto urls = pdf_render::render(file("p.pdf", make_pdf({row.page})), 60);
    ASSERT_TRUE(urls.has_value()) << urls.error();
    ASSERT_EQ(urls->size(), 1u);
    const Picture picture = decode(urls->front());
    EXPECT_EQ(picture.width, row.width);
    EXPECT_EQ(picture.height, row.height);
  }
}

// The crop box spans 100 x 100 points from (36, 36), hence 200 x 200 pixels. The red square of 10
// points covers columns 0 to 19 and rows 180 to 199, so (2, 197) and (17, 182) lie near its
// opposite corners and (30, 150) lies beyond it.
TEST_F(PdfRender, CropBoxLowerLeftLandsOnThePicturesLowerLeftOverWhite) {
  // Red square at the crop box's corner, blue square outside the crop box, nothing elsewhere.
  PdfPage page{200, 200, std::array<double, 4>{36, 36, 136, 136}, 0,
               "1 0 0 rg 36 36 10 10 re f 0 0 1 rg 0 0 30 30 re f"};
  const auto urls = pdf_render::render(file("crop.pdf", make_pdf({page})), 1);
  ASSERT_TRUE(urls.has_value()) << urls.error();
  const Picture picture = decode(urls->front());
  ASSERT_EQ(picture.width, 200u);
  ASSERT_EQ(picture.height, 200u);
  using Px = std::array<std::uint8_t, 4>;
  EXPECT_EQ(picture.at(2, 197), (Px{255, 0, 0, 255}));  // bottom-left: the red square
  EXPECT_EQ(picture.at(17, 182), (Px{255, 0, 0, 255}));
  EXPECT_EQ(picture.at(30, 150), (Px{255, 255, 255, 255}));
  EXPECT_EQ(picture.at(199, 0), (Px{255, 255, 255, 255}));
  bool opaque = true;
  bool blue = false;
  for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
    opaque = opaque && picture.rgba[i + 3] == 255;
    // White also has a blue value of 255, so a pixel counts as blue only when its red value is 0.
    blue = blue || (picture.rgba[i] == 0 && picture.rgba[i + 2] == 255);
  }
  EXPECT_TRUE(opaque) << "transparent areas must come out white";
  EXPECT_FALSE(blue) << "content outside the crop box must not be drawn";
}

TEST_F(PdfRender, ThePagesRotationAttributeIsNotApplied) {
  // The picture shows the page as its boxes lie in the file: the square drawn at the page's
  // lower-left corner stays there whatever /Rotate says.
  for (int rotate : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotate);
    // The page is not square, so a turn by 90 or 270 degrees would show as 100 x 200 pixels. A
    // half turn would keep the size but carry the red square to the upper right, where (197, 2)
    // has to be white.
    PdfPage page{100, 50, std::nullopt, rotate, "1 0 0 rg 0 0 10 10 re f"};
    const auto urls = pdf_render::render(file("rotated.pdf", make_pdf({page})), 1);
    ASSERT_TRUE(urls.has_value()) << urls.error();
    const Picture picture = decode(urls->front());
    ASSERT_EQ(picture.width, 200u);
    ASSERT_EQ(picture.height, 100u);
    EXPECT_EQ(picture.at(2, 97), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(picture.at(197, 2), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  }
}

TEST_F(PdfRender, PageLimitAndPageOrder) {
  std::vector<PdfPage> hundred(100, PdfPage{10, 10});
  const std::string many = file("many.pdf", make_pdf(hundred));
  auto urls = pdf_render::render(many, 60);
  ASSERT_TRUE(urls.has_value()) << urls.error();
  EXPECT_EQ(urls->size(), 60u);
  // A limit of 0 is an error and not an empty list, while a limit above the page count simply
  // gives all the pages.
  EXPECT_EQ(pdf_render::render(many, 0).error(), "ページを描画できませんでした");
  EXPECT_EQ(pdf_render::render(many, 1000)->size(), 100u);

  // The three pages differ in size, so each picture tells which page it came from: 30, 20 and 40
  // points become 60, 40 and 80 pixels.
  const std::string sizes = file("sizes.pdf", make_pdf({{30, 10}, {10, 20}, {40, 40}}));
  urls = pdf_render::render(sizes, 60);
  ASSERT_TRUE(urls.has_value()) << urls.error();
  ASSERT_EQ(urls->size(), 3u);
  EXPECT_EQ(decode((*urls)[0]).width, 60u);
  EXPECT_EQ(decode((*urls)[1]).height, 40u);
  EXPECT_EQ(decode((*urls)[2]).width, 80u);
}

TEST_F(PdfRender, FilesThatAreNotPdfsAreRefused) {
  struct Row {
    const char* name;
    std::string path;
    std::string error;
  };
  const std::string missing = (dir_ / "missing.pdf").string();
  // The files are written while this table is being built; only missing.pdf is left out, so that
  // opening it fails with the system's own error.
  const Row rows[] = {
      {"missing", missing, "read " + missing + ": No such file or directory (os error 2)"},
      {"empty", file("empty.pdf", ""), "空のファイルです"},
      {"text", file("notes.pdf", "just some notes, not a PDF\n"), "PDF として読めませんでした"},
      {"truncated header", file("cut.pdf", "%PDF-1.4\n1 0 obj\n<<"), "PDF として読めませんでした"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto urls = pdf_render::render(row.path, 60);
    ASSERT_FALSE(urls.has_value());
    EXPECT_EQ(urls.error(), row.error);
  }
}

}  // namespace
}  // namespace korvane::desktop
