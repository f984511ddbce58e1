// Content types of the served files.
#pragma once

#include <string_view>

namespace vocanto {

// From the leading bytes where they show a known media or font format, else from the key's extension.
std::string_view content_type_for(std::string_view key, std::string_view data);

}  // namespace vocanto
