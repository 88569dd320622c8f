// The asset entries generated from assets/ at build time.
#pragma once

#include <span>

#include "context/asset_table.h"

namespace lumora::context::internal {

// In table order; the bytes are constant data of the program.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace lumora::context::internal
