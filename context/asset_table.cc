#include "context/asset_table.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "context/internal/embedded_assets.h"

namespace lumora::context {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// The whole stream must decode and nothing may follow it.
std::optional<std::vector<std::uint8_t>> decode_stream(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> plain;
  plain.reserve(stored.size() * 2);
  std::array<std::uint8_t, 64 * 1024> chunk;
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    plain.insert(plain.end(), chunk.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;
        return plain;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends early
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    return std::nullopt;
  }
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

EmbeddedAssetTable EmbeddedAssetTable::build() {
  return EmbeddedAssetTable(internal::embedded_assets());
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::load_asset(
    std::string_view path) const {
  for (const EmbeddedAsset& asset : assets_) {
    if (asset.path == path) return decode_stream(asset.stored);
  }
  return std::nullopt;
}

std::vector<EmbeddedAsset> EmbeddedAssetTable::list_assets() const {
  return {assets_.begin(), assets_.end()};
}

std::vector<std::string> EmbeddedAssetTable::asset_csp_hashes(std::string_view html_path) const {
  std::vector<std::string> hashes = global_csp_hashes_;
  if (auto page = page_csp_hashes_.find(html_path); page != page_csp_hashes_.end()) {
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  }
  return hashes;
}

std::string_view asset_content_type(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace lumora::context
