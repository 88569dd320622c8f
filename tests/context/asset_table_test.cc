#include "context/asset_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace lumora::context {
namespace {

std::vector<std::uint8_t> source_file(const std::string& name) {
  std::ifstream in(std::string(LUMORA_SOURCE_DIR) + "/assets/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
}

std::uint32_t big_endian_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t{bytes.at(at)} << 24 | std::uint32_t{bytes.at(at + 1)} << 16 |
         std::uint32_t{bytes.at(at + 2)} << 8 | std::uint32_t{bytes.at(at + 3)};
}

const EmbeddedAssetTable table = EmbeddedAssetTable::build();

TEST(EmbeddedAssetTable, DecodesEachAssetToItsSourceFile) {
  struct Case {
    const char* path;
    const char* file;
    std::size_t min_size;
    std::size_t max_size;
    std::string signature;
  };
  const Case cases[] = {
      {"/index.html", "index.html", 300, 1000, "<!doctype html>"},
      {"/icon.png", "icon.png", 2000, 100000, "\x89PNG\r\n\x1a\n"},
      {"/vazirmatn.woff2", "vazirmatn.woff2", 100000, 130000, "wOF2"},
      {"/splash.html", "splash.html", 1500, 4000, "<!doctype html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto plain = table.load_asset(c.path);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, source_file(c.file));
    EXPECT_GE(plain->size(), c.min_size);
    EXPECT_LE(plain->size(), c.max_size);
    EXPECT_EQ(text_of(*plain, c.signature.size()), c.signature);
  }
}

TEST(EmbeddedAssetTable, IconIsA256SquareRgbaPng) {
  const auto png = table.load_asset("/icon.png");
  ASSERT_TRUE(png.has_value());
  ASSERT_GE(png->size(), 33u);
  EXPECT_EQ(text_of(std::vector<std::uint8_t>(png->begin() + 12, png->begin() + 16), 4), "IHDR");
  EXPECT_EQ(big_endian_at(*png, 16), 256u);  // width
  EXPECT_EQ(big_endian_at(*png, 20), 256u);  // height
  EXPECT_EQ(png->at(24), 8);                 // bits per channel
  EXPECT_EQ(png->at(25), 6);                 // RGBA
  EXPECT_EQ(png->at(28), 0);                 // not interlaced
}

TEST(EmbeddedAssetTable, ListsTheFourEntriesCompressedInTableOrder) {
  const auto entries = table.list_assets();
  ASSERT_EQ(entries.size(), 4u);
  const char* paths[] = {"/index.html", "/icon.png", "/vazirmatn.woff2", "/splash.html"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(entries[i].path, paths[i]);
    const auto plain = table.load_asset(entries[i].path);
    ASSERT_TRUE(plain.has_value());
    const std::vector<std::uint8_t> stored(entries[i].stored.begin(), entries[i].stored.end());
    EXPECT_NE(stored, *plain);
  }
  // Text compresses; the font is already compressed and is stored nearly as is.
  EXPECT_LT(entries[0].stored.size() * 3, table.load_asset("/index.html")->size() * 2);
  EXPECT_LT(entries[3].stored.size() * 2, table.load_asset("/splash.html")->size());
  EXPECT_LE(entries[2].stored.size(), table.load_asset("/vazirmatn.woff2")->size() + 16);
}

TEST(EmbeddedAssetTable, OnlyExactPathsAreFound) {
  for (const char* path : {"splash.html", "/Splash.html", "/SPLASH.HTML", "/splash.html/",
                           "/splash.htm", "//splash.html", "/splash.html?x", "", "/",
                           "/OFL-vazirmatn.txt", "/assets/splash.html"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(table.load_asset(path).has_value());
  }
  EXPECT_FALSE(table.load_asset(std::string_view("/icon.png\0", 10)).has_value());
}

TEST(EmbeddedAssetTable, EachLoadAnswersItsOwnBuffer) {
  auto first = table.load_asset("/splash.html");
  auto second = table.load_asset("/splash.html");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_NE(first->data(), second->data());
  (*first)[0] = 'X';
  EXPECT_EQ(text_of(*table.load_asset("/splash.html"), 2), "<!");
}

TEST(EmbeddedAssetTable, NoPolicyHashes) {
  for (const char* path : {"/splash.html", "/index.html", "/icon.png", "/nothing.html", ""}) {
    EXPECT_TRUE(table.asset_csp_hashes(path).empty()) << path;
  }
}

// A stream that does not decode to its end answers none, like a missing path.
TEST(EmbeddedAssetTable, BrokenStreamsAnswerNone) {
  const auto entries = table.list_assets();
  const std::span<const std::uint8_t> good = entries.at(3).stored;
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<std::uint8_t> trailing(good.begin(), good.end());
  trailing.push_back(0x00);
  std::vector<std::uint8_t> corrupted(good.begin(), good.end());
  corrupted[0] = 0x11;  // a reserved window size
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const EmbeddedAsset assets[] = {
      {"/good", good},           {"/truncated", truncated}, {"/trailing", trailing},
      {"/corrupted", corrupted}, {"/garbage", garbage},     {"/empty", {}},
  };
  const EmbeddedAssetTable broken(assets);
  EXPECT_EQ(broken.load_asset("/good"), table.load_asset("/splash.html"));
  for (const char* path : {"/truncated", "/trailing", "/corrupted", "/garbage", "/empty"}) {
    EXPECT_FALSE(broken.load_asset(path).has_value()) << path;
  }
}

TEST(AssetContentType, ByKind) {
  EXPECT_EQ(asset_content_type("/splash.html"), "text/html");
  EXPECT_EQ(asset_content_type("/index.html"), "text/html");
  EXPECT_EQ(asset_content_type("/icon.png"), "image/png");
  EXPECT_EQ(asset_content_type("/vazirmatn.woff2"), "font/woff2");
  EXPECT_EQ(asset_content_type("/unknown"), "application/octet-stream");
}

}  // namespace
}  // namespace lumora::context
