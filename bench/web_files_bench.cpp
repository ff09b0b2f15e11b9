// The web files the program embeds: bytes plain and stored for the page, the script, the style
// sheet and the fonts (so later interface work sees what it adds), and the cost of decoding a
// file per request, beside copying its plain bytes in the same run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <string>

#include "brindle/shell/embedded_files.hpp"

namespace {

using brindle::app::compiled_web_files;
using brindle::app::EmbeddedFile;

const EmbeddedFile& entry_ending(std::string_view ending) {
  const EmbeddedFile* best = nullptr;
  for (const auto& f : compiled_web_files().table)
    if (f.key.ends_with(ending) && (!best || f.size > best->size)) best = &f;
  return *best;
}

std::string plain(const EmbeddedFile& f) { return *brindle::app::brotli_decode(f.data, f.size); }

void print_sizes() {
  struct Kind {
    const char* name;
    std::string_view ending;
    std::size_t files = 0, plain = 0, stored = 0;
  } kinds[] = {{"page", ".html"}, {"script", ".js"}, {"style sheet", ".css"}, {"fonts", ".woff2"}};
  for (const auto& f : compiled_web_files().table) {
    for (auto& k : kinds) {
      if (!f.key.ends_with(k.ending)) continue;
      ++k.files;
      k.plain += plain(f).size();
      k.stored += f.size;
    }
  }
  fmt::print("web files: {} entries\n", compiled_web_files().table.size());
  for (const auto& k : kinds) fmt::print("  {:<12} {:2} file(s) {:8} bytes plain {:8} stored\n", k.name, k.files, k.plain, k.stored);
}

void decode(benchmark::State& state, std::string_view ending) {
  const EmbeddedFile& f = entry_ending(ending);
  for (auto _ : state) benchmark::DoNotOptimize(brindle::app::brotli_decode(f.data, f.size));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(plain(f).size()));
}

// The reference: serving the same file stored plain is one copy of its bytes.
void copy(benchmark::State& state, std::string_view ending) {
  const std::string bytes = plain(entry_ending(ending));
  for (auto _ : state) benchmark::DoNotOptimize(std::string(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK_CAPTURE(decode, script, ".js")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(copy, script, ".js")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decode, style_sheet, ".css")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decode, largest_font, ".woff2")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(copy, largest_font, ".woff2")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decode, page, ".html")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  print_sizes();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
