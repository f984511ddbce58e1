/*
 * Views the bytes between two external symbols in place, so their distance is its length.
 */
#include "embedded_assets.hpp"

extern "C" const char vocanto_assets_begin[];
extern "C" const char vocanto_assets_end[];

namespace vocanto {

std::string_view embedded_asset_blob() {
  return {vocanto_assets_begin, static_cast<std::size_t>(vocanto_assets_end - vocanto_assets_begin)};
}

}  // namespace vocanto
