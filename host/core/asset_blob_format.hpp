// Layout of the packed asset blob, shared by the packer (writer) and the AssetTable (reader).
//
//   magic "VCNTASSET1" (10 bytes) | u32 entry count
//   per entry, sorted by key bytes: u32 key length | key | u64 data offset | u32 stored size | u32 size
//   data area: every entry's brotli stream, offsets counted from the start of the data area
//
// All integers are little-endian.
#pragma once

#include <cstdint>
#include <string_view>

namespace vocanto::asset_blob {

inline constexpr std::string_view kMagic = "VCNTASSET1";

}  // namespace vocanto::asset_blob
