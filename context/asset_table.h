// The shell's own files (splash page, icon, font, placeholder start page),
// brotli-compressed into the program at build time and decoded on request.
#pragma once

#include <cstdint>
#include <map>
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
  // An empty table.
  EmbeddedAssetTable() = default;
  // A table over entries that outlive it; the bytes are not copied.
  explicit EmbeddedAssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The table generated from assets/; copies no asset bytes.
  static EmbeddedAssetTable build();

  void prepare_assets() const {}
  // Exact path match, decoded into a new buffer; none when missing or undecodable.
  std::optional<std::vector<std::uint8_t>> load_asset(std::string_view path) const;
  // Every entry in table order, still compressed.
  std::vector<EmbeddedAsset> list_assets() const;
  // The global policy hashes followed by those of the page.
  std::vector<std::string> asset_csp_hashes(std::string_view html_path) const;

 private:
  std::span<const EmbeddedAsset> assets_;
  std::vector<std::string> global_csp_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_csp_hashes_;
};

// The content type an asset is served with, by the path's extension.
std::string_view asset_content_type(std::string_view path);

}  // namespace lumora::context
