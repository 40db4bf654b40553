#pragma once
// Test-only: small PDF files written byte by byte, so the renderer's tests choose page sizes,
// crop boxes, rotations and content exactly.
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {

struct PdfPage {
  double width = 612;
  double height = 792;
  std::optional<std::array<double, 4>> crop_box;  ///< x0 y0 x1 y1
  int rotate = 0;
  std::string content;  ///< page content stream, e.g. "1 0 0 rg 36 36 10 10 re f"
};

inline std::string pdf_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

/// A complete PDF with a correct cross-reference table.
inline std::string make_pdf(const std::vector<PdfPage>& pages) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  const auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  object("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PdfPage& p = pages[i];
    std::string page =
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdf_number(p.width) + " " + pdf_number(p.height) + "]";
    if (p.crop_box) {
      page += " /CropBox [";
      for (double v : *p.crop_box) page += pdf_number(v) + " ";
      page += "]";
    }
    if (p.rotate) page += " /Rotate " + std::to_string(p.rotate);
    page += " /Contents " + std::to_string(4 + 2 * i) + " 0 R >>";
    object(page);
    object("<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content + "\nendstream");
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace korvane::testing
