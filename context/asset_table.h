// The shell's own files (splash page, icon, font, placeholder start page),
// brotli-compressed into the program at build time and decoded on request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::context {

struct EmbeddedAsset {
  std::string_view path;                // begins with "/"
  std::span<const std::uint8_t> stored; // one brotli stream
};

class EmbeddedAssetTable {
 public:
  // The table generated from assets/; copies no asset bytes.
  static EmbeddedAssetTable build();

  void prepare_assets() const {}
  // Exact path match, decoded into a new buffer; none when missing or undecodable.
  std::optional<std::vector<std::uint8_t>> load_asset(std::string_view path) const;
  std::vector<EmbeddedAsset> list_assets() const;
  std::vector<std::string> asset_csp_hashes(std::string_view html_path) const;

 private:
  std::span<const EmbeddedAsset> assets_;
};

// The content type an asset is served with.
std::string_view asset_content_type(std::string_view path);

}  // namespace lumora::context
