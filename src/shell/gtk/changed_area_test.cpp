/*
 * Runs changed_tiles over a table of frame pairs. Each row names a frame size, a scale, the device
 * pixels to alter and the rectangles expected back in points. Two images that start equal are made
 * per row, the named pixels are written straight into the second, and the result is compared with
 * the expected rectangles as regions, so the order or split of the rectangles does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/gtk/changed_area_gtk.hpp"

namespace korvane::shell {
namespace {

struct Pixel {
  int x, y;
};

struct Case {
  const char* what;
  int width, height, scale;
  // Each must lie inside width by height: the write below does not check it.
  std::vector<Pixel> changed;               // device pixels
  std::vector<cairo_rectangle_int_t> want;  // points
};

std::vector<cairo_rectangle_int_t> rects_of(cairo_region_t* region) {
  std::vector<cairo_rectangle_int_t> out(static_cast<size_t>(cairo_region_num_rectangles(region)));
  for (int i = 0; i < cairo_region_num_rectangles(region); ++i) cairo_region_get_rectangle(region, i, &out[i]);
  return out;
}

std::string show(const std::vector<cairo_rectangle_int_t>& rs) {
  std::string s;
  for (const auto& r : rs)
    s += std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height) + "; ";
  return s;
}

TEST(ChangedTiles, FindEveryChangedTileAndOnlyThose) {
  const int t = kChangedTile;
  const std::vector<Case> cases = {
      {"the same frame", 100, 70, 1, {}, {}},
      {"one pixel", 100, 70, 1, {{5, 5}}, {{0, 0, t, t}}},
      // The last column and band are narrower than a tile: their rectangle ends at the frame.
      {"the far corner of a frame of odd size", 100, 70, 1, {{99, 69}}, {{96, 64, 4, 6}}},
      {"neighbours in one band", 200, 40, 1, {{40, 3}, {70, 20}}, {{t, 0, 2 * t, t}}},
      {"two tiles apart", 200, 40, 1, {{1, 1}, {150, 1}}, {{0, 0, t, t}, {128, 0, t, t}}},
      {"one column in two bands", 100, 100, 1, {{10, 10}, {10, 40}}, {{0, 0, t, 2 * t}}},
      // Two device pixels a point: a tile is 16 points, the odd pixel's point is covered.
      {"twice the pixels", 101, 40, 2, {{100, 39}}, {{48, 16, 3, 4}}},
  };
  for (const auto& c : cases) {
    // A new image surface starts zeroed, so both frames are equal until b is written to.
    cairo_surface_t* a = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.width, c.height);
    cairo_surface_t* b = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.width, c.height);
    cairo_surface_flush(b);
    const int stride = cairo_image_surface_get_stride(b);
    // Rows are stride bytes apart and a pixel takes 4 bytes: {99, 69} lands at 69 * stride + 396.
    for (const auto& p : c.changed)
      *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(b) + p.y * stride + p.x * 4) = 0xff102030u;
    cairo_surface_mark_dirty(b);
    // At scale 2, pixel {100, 39} is in the tile starting at device pixel 96, 32, which is point
    // 48, 16; the 5 by 8 pixels left there round up to 3 by 4 points.
    cairo_region_t* got = changed_tiles(a, b, c.scale);
    cairo_region_t* want = cairo_region_create();
    for (const auto& r : c.want) cairo_region_union_rectangle(want, &r);
    EXPECT_TRUE(cairo_region_equal(got, want)) << c.what << ": got " << show(rects_of(got)) << "want " << show(c.want);
    cairo_region_destroy(want);
    cairo_region_destroy(got);
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
  }
}

}  // namespace
}  // namespace korvane::shell
