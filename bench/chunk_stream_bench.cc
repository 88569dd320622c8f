// A 256 MiB catalogue download streamed through the chunk command (argument
// copy, base64 decoding, open, append and close for every 2 MiB chunk),
// against a plain write of the same bytes to the same folder.
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "host/testing.h"
#include "src/tolvar/catalogue_download.h"
#include "src/tolvar/tolvar_commands.h"

namespace {

constexpr std::size_t kChunkBytes = 2 * 1024 * 1024;
constexpr std::size_t kTotalBytes = 256 * 1024 * 1024;
constexpr std::size_t kDistinctChunks = 8;  // cycled; the content does not matter to the file system

struct Chunks {
  std::vector<std::string> bytes;
  std::vector<std::string> texts;
};

const Chunks& chunks() {
  static const Chunks made = [] {
    Chunks c;
    std::mt19937_64 random(7);
    for (std::size_t n = 0; n < kDistinctChunks; ++n) {
      std::string bytes(kChunkBytes, '\0');
      for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t v = random();
        std::memcpy(bytes.data() + i, &v, 8);
      }
      gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
      c.texts.emplace_back(text);
      g_free(text);
      c.bytes.push_back(std::move(bytes));
    }
    return c;
  }();
  return made;
}

std::string g_folder;

lumora::host::Result<lumora::Json> call(lumora::commands::Body body, const char* name,
                                        lumora::Json args, lumora::host::App* app) {
  lumora::host::Result<lumora::Json> answer = lumora::host::fail("no answer");
  body(lumora::host::make_invoke(name, std::move(args), [&](lumora::host::Result<lumora::Json> r) { answer = std::move(r); },
                                 {}, app));
  return answer;
}

void BM_ChunkCommandStream(benchmark::State& state) {
  auto app = lumora::host::new_detached_app(lumora::context::AppContext{});
  lumora::host::manage_state(*app, std::make_shared<lumora::tolvar::CatalogueDownload>());
  const Chunks& c = chunks();
  for (auto _ : state) {
    if (!call(lumora::tolvar::pelko_tolvar_begin, "pelko_tolvar_begin", {{"filename", "bench.exe"}}, app.get())) {
      state.SkipWithError("begin failed");
      return;
    }
    for (std::size_t done = 0, n = 0; done < kTotalBytes; done += kChunkBytes, ++n) {
      // The host hands the body a parsed argument object: one copy of the text.
      auto answer = call(lumora::tolvar::pelko_tolvar_chunk, "pelko_tolvar_chunk",
                         {{"data", c.texts[n % kDistinctChunks]}}, app.get());
      if (!answer) {
        state.SkipWithError(answer.error().c_str());
        return;
      }
    }
    call(lumora::tolvar::pelko_tolvar_cancel, "pelko_tolvar_cancel", lumora::Json::object(), app.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

void BM_PlainWrite(benchmark::State& state) {
  const Chunks& c = chunks();
  const std::string path = g_folder + "/plain.bin";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (std::size_t done = 0, n = 0; done < kTotalBytes; done += kChunkBytes, ++n) {
      const std::string& bytes = c.bytes[n % kDistinctChunks];
      if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        state.SkipWithError("write failed");
        break;
      }
    }
    ::close(fd);
    ::unlink(path.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

BENCHMARK(BM_ChunkCommandStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumora-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  g_folder = pattern;
  ::setenv("TMPDIR", g_folder.c_str(), 1);
  chunks();
  // The write itself is the same in both; decoding 4/3 as many bytes of text
  // first must not cost more than about twice the write.
  const int status = lumora::bench::run_with_ratios(
      argc, argv, {{"chunk command stream vs plain write (256 MiB)", "BM_ChunkCommandStream", "BM_PlainWrite", 0.8}});
  std::filesystem::remove_all(g_folder);
  return status;
}
