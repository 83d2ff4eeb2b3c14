// The built pages, packed at build time by tools/pack-assets.
#pragma once

#include "platform/assets.hpp"

namespace config {

const platform::AssetTable& built_assets();

}  // namespace config
