// The asset blob compiled into the executable.
#pragma once

#include <string_view>

namespace vocanto {

std::string_view embedded_asset_blob();

}  // namespace vocanto
