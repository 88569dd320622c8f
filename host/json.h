#pragma once

#include <nlohmann/json.hpp>

namespace lumora {
// Ordered objects keep the key order that pages and stored files see.
using Json = nlohmann::ordered_json;
}  // namespace lumora
