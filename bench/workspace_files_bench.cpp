// How long the interface waits for its heavier file commands: one US Letter PDF page drawn to a
// PNG data URL, and a 25 MB file turned into a data URL.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/files.hpp"
#include "desktop/pdf_render.hpp"
#include "desktop/test_pdf.hpp"

namespace {

std::filesystem::path scratch(const std::string& name) {
  // Created on the first call and shared by both benchmarks. The template is a local array because
  // mkdtemp overwrites its X's.
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/korvane-bench-XXXXXX";
    return std::filesystem::path(::mkdtemp(tmpl));
  }();
  return dir / name;
}

void BM_PdfLetterPage(benchmark::State& state) {
  korvane::testing::PdfPage page;
  // A filled rectangle with 72-point margins on a 612 x 792 point page (612 - 144 = 468, 792 - 144
  // = 648) and a diagonal line across it.
  page.content = "0 0 1 rg 72 72 468 648 re f 1 0 0 RG 4 w 72 72 m 540 720 l S";
  const auto path = scratch("letter.pdf");
  std::ofstream(path, std::ios::binary) << korvane::testing::make_pdf({page});
  for (auto _ : state) {
    auto urls = korvane::desktop::pdf_render::render(path.string(), 1);
    if (!urls) state.SkipWithError(urls.error().c_str());
    benchmark::DoNotOptimize(urls);
  }
  state.SetLabel("1224x1584 px per page");
}
BENCHMARK(BM_PdfLetterPage)->Unit(benchmark::kMillisecond);

void BM_FileDataUrl25MB(benchmark::State& state) {
  const auto path = scratch("big.png");
  {
    std::string bytes(25'000'000, '\0');
    // The product is taken before the shift, so index 0 gives byte 0 and index 1 gives 187. The
    // content varies but is the same in every run, and it is not a real picture despite the file's
    // name.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
    std::ofstream(path, std::ios::binary) << bytes;
  }
  for (auto _ : state) {
    auto file = korvane::commands::read_file_data_url_sync(path.string());
    if (!file) state.SkipWithError(file.error().c_str());
    benchmark::DoNotOptimize(file);
  }
  // Counts the file's raw bytes, not the longer data URL.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 25'000'000);
}
BENCHMARK(BM_FileDataUrl25MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
