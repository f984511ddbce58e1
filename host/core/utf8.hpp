// UTF-8 checks and repair.
#pragma once

#include <string>
#include <string_view>

namespace vocanto::utf8 {

bool is_valid(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string repair(std::string_view bytes);

}  // namespace vocanto::utf8
