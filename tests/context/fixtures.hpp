#pragma once
// Asset tables generated from the folders under fixture/.

#include "context/asset_provider.hpp"

solvari::context::AssetBundle site_asset_bundle();     // fixture/site
solvari::context::AssetBundle noindex_asset_bundle();  // fixture/noindex: no index.html
