// The chunk decoder against GLib's g_base64_decode, over 64 MiB of file data
// in the page bridge's 2 MiB chunks.
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "src/download/download_helpers.h"

namespace {

// Random chunks are encoded once into a shared list of texts, which the equality check and both
// timed loops read. The check runs first, so a disagreement ends the program before anything is
// timed. Each benchmark iteration then decodes the whole list.
constexpr std::size_t kChunkBytes = 2 * 1024 * 1024;
constexpr std::size_t kTotalBytes = 64 * 1024 * 1024;

// Base64 texts of random chunks, as the page sends them.
const std::vector<std::string>& chunks() {
  // Built on the first call, which main makes through same_results, so encoding stays out of the
  // timed loops.
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> made;
    std::mt19937_64 random(42);
    std::vector<guchar> bytes(kChunkBytes);
    for (std::size_t done = 0; done < kTotalBytes; done += kChunkBytes) {
      // Each step writes 8 bytes, so kChunkBytes must stay a multiple of 8 or the last memcpy
      // would overrun the buffer.
      for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t v = random();
        std::memcpy(bytes.data() + i, &v, 8);
      }
      gchar* text = g_base64_encode(bytes.data(), bytes.size());
      made.emplace_back(text);
      g_free(text);
    }
    return made;
  }();
  return texts;
}

void BM_DecodeBase64(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : chunks()) {
      auto bytes = lumora::download::decode_base64(text);
      benchmark::DoNotOptimize(bytes);
    }
  }
  // Counts decoded bytes, not text: each chunk's 2097152 bytes come from 2796204 characters.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

void BM_GlibBase64Decode(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : chunks()) {
      gsize length = 0;
      guchar* bytes = g_base64_decode(text.c_str(), &length);
      benchmark::DoNotOptimize(bytes);
      g_free(bytes);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

BENCHMARK(BM_DecodeBase64)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GlibBase64Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Both must give the same bytes, or the comparison means nothing.
bool same_results() {
  for (const std::string& text : chunks()) {
    auto ours = lumora::download::decode_base64(text);
    gsize length = 0;
    guchar* theirs = g_base64_decode(text.c_str(), &length);
    // The result is tested before it is dereferenced, and equal sizes keep memcmp inside both
    // buffers.
    const bool same = ours && ours->size() == length && std::memcmp(ours->data(), theirs, length) == 0;
    g_free(theirs);
    if (!same) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!same_results()) {
    std::fprintf(stderr, "decode_base64 and g_base64_decode disagree\n");
    return 1;
  }
  // The ratio is baseline time over measured time: 30 ms against 15 ms gives 2.00, which meets the
  // goal. A lower ratio leaves the exit status at 0.
  return lumora::bench::run_with_ratios(
      argc, argv, {{"decode_base64 vs g_base64_decode (64 MiB)", "BM_DecodeBase64",
                    "BM_GlibBase64Decode", 2.0}});
}
